#pragma once
#include <ctime>
#include <string>
#include <string_view>

#include "QdxTypes.h"

class CArchive;
class CLocalTimeConverter;

// One hit: one visit of one page of the tracked site.
//
// Hit line: "%Y-%m-%d %H:%M:%S|address|page|referrer|agent" (local time, no escaping). Archive form:
// the same five values as LF-ended texts, time first (HitRecord.h; the site writes and reads its hits
// in blocks of them).
class CStat {
public:
    time_t m_time = 0;  // local time of the hit
    std::string m_strAddress;
    std::string m_strPage;
    std::string m_strReferrer;
    std::string m_strAgent;

    // Fills the record from one hit line, read as the log reader reads it (ParseHitLine): up to its
    // first LF, a CR ending it taken as its line end, a CR or NUL inside a field made a blank. A line
    // that carries no hit or whose date text is not a valid "%Y-%m-%d %H:%M:%S" shows "Incorrect log
    // file format" and returns FALSE, leaving the record as it was. A converter may be passed to
    // speed up long runs of lines.
    BOOL ParseLogLine(const char* line) { return ParseLogLine(std::string_view(line ? line : "")); }
    BOOL ParseLogLine(std::string_view line, CLocalTimeConverter* times = nullptr);

    // Converts a date-and-time text into local time; FALSE (target unchanged) when it is not a valid
    // "%Y-%m-%d %H:%M:%S" with a year 1000..9999.
    static BOOL SetTimeFromString(time_t& target, const char* text);

    // The time as "%Y-%m-%d %H:%M:%S" local time ("" when the year is outside 1000..9999).
    std::string FormatTime() const;

    // Writes the archive form when the archive is storing, reads it when loading; a damaged record
    // throws CArchiveException.
    void Serialize(CArchive& ar);

    bool operator==(const CStat&) const = default;
};
