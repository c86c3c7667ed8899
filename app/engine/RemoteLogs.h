#pragma once
// Names of the hit logs on the server: the live log and the names a retrieval renames it to.
#include <string>
#include <string_view>

inline constexpr char kHitLogName[] = "trafalyx.log";  // string 57345

// The one form of a server folder setting: starting and ending with "/", without empty, "." or ".."
// segments, ".." taking the segment before it away ("", ".", "/" give "/"; "site", "//site",
// "/site/.", "/www/../site" give "/site/").
std::string RemoteFolder(const std::string& folder);
// A folder already in RemoteFolder's form.
bool IsRemoteFolder(std::string_view folder);
// A new name to rename the live log to: "trafalyx.log." + UTC time (14 digits) + "-" + process id +
// "-" + 4 hex digits. Names sort in the order they were made.
std::string FetchName();
// Exactly the form FetchName makes.
bool IsFetchName(std::string_view name);
// A renamed log: a folder in RemoteFolder's form followed by a FetchName. Any folder: the site may
// have moved to another one while its logs in the old one were still to delete.
bool IsFetchPath(std::string_view path);
