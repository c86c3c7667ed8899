#pragma once
// How a report page names its chart picture; the report mail finds the picture by that name.
#include <string>

// The picture's name as a relative URL inside SRC='...': characters that would end the attribute or
// change the URL's meaning are percent-encoded; blanks stay, browsers take them.
std::string PictureSrc(const std::string& name);
