#pragma once
// Names of the hit logs on the server: the live log and the names a retrieval renames it to.
#include <string>
#include <string_view>

inline constexpr char kHitLogName[] = "trafalyx.log";  // string 57345

// The server folder made to start and end with "/" (an empty folder is "/").
std::string RemoteFolder(const std::string& folder);
// A new name to rename the live log to: "trafalyx.log." + UTC time (14 digits) + "-" + process id +
// "-" + 4 hex digits. Names sort in the order they were made.
std::string FetchName();
// Exactly the form FetchName makes.
bool IsFetchName(std::string_view name);
// A renamed log: a folder in RemoteFolder's form, without "..", followed by a FetchName. Any folder:
// the site may have moved to another one while its logs in the old one were still to delete.
bool IsFetchPath(std::string_view path);
