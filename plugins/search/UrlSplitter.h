// Splits a referrer URL into its host name and its extra information (query and fragment, from the
// first "?" or "#"), both with %xx escapes decoded. No length limit: search queries are often long.
#pragma once

#include <string>
#include <string_view>

namespace kpv {

// FALSE when the text has no "scheme://" or no host name. A decoded %00 ends its part there; a "%"
// not followed by two hex digits is kept as it is.
bool CrackReferrer(std::string_view url, std::string& host, std::string& extra);

// The %xx decoding alone.
std::string DecodeUrlPart(std::string_view text);

}  // namespace kpv
