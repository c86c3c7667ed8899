#pragma once
#include <ctime>
#include <string>
#include <string_view>

#include "QdxTypes.h"
#include "StatArray.h"

class CLocalTimeConverter;

// What one line of a hit log holds: a hit, nothing (five characters or fewer, or "#" first: skipped
// without a word), or a date text that is not a valid "%Y-%m-%d %H:%M:%S".
enum class HitLineKind { kHit, kNoHit, kBad };

// A hit's time and fields; the fields point into the parsed line.
struct CHitLineFields {
    time_t time = 0;
    std::string_view address, page, referrer, agent;
};

// The one reading of a hit-log line, for the log reader and CStat::ParseLogLine: the line runs from
// begin up to its first LF or limit, and a CR ending it belongs to its line end (lines end CR LF or
// LF). A CR or NUL inside a field is blanked where it lies, since neither the hit line nor the profile
// file can carry it. Fields past the fifth are ignored; missing ones are empty.
HitLineKind ParseHitLine(char* begin, char* limit, CLocalTimeConverter& times, CHitLineFields& hit);

// Appends the hits of the hit log at `path` to `stats` in the log's order; `modified` becomes TRUE
// when any was appended. Lines that cannot be read are left out and reported in one box, "Incorrect
// log file format" and on the next line how many, the first few by number, and the file (shownAs, the
// name the log is kept under, when given). FALSE when the file cannot be opened; throws
// std::bad_alloc when memory runs out (hits appended so far stay).
BOOL ParseLogFile(const std::string& path, CStatArray& stats, BOOL& modified, const char* shownAs = nullptr);
