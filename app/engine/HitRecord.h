#pragma once
#include <cstring>
#include <ctime>
#include <string_view>

#include "Archive.h"
#include "LocalTime.h"

// A hit's record in the profile file, as CStat::Serialize and the site's record blocks write and read
// it: the time as "%Y-%m-%d %H:%M:%S" local time, then address, page, referrer and agent, each text
// ended by LF (on reading, a CR with the byte after it ends one too). The class reference in front of
// each record belongs to the site's collection, not to the record.
enum class HitRecordStep { kDone, kMore, kFail };

// Reads records from bytes that end at `limit`: kMore when a record may go on past it (`last`: the
// data ends there).
struct CHitRecordParser {
    CLocalTimeConverter& times;
    const char* limit;
    bool last;
    time_t time = 0;
    std::string_view texts[4];

    // A text ends at the first LF, or at the first CR with the byte after it.
    HitRecordStep Text(const char*& p, std::string_view& text, bool& whole) const {
        const char* end = CArchive::FindLineEnd(p, limit);
        if (!end) {
            if (!last) return HitRecordStep::kMore;
            text = std::string_view(p, static_cast<size_t>(limit - p));
            p = limit;
            whole = false;
            return HitRecordStep::kDone;
        }
        text = std::string_view(p, static_cast<size_t>(end - p));
        whole = true;
        if (*end == '\n' || end + 1 < limit) {
            p = end + (*end == '\n' ? 1 : 2);
        } else {
            if (!last) return HitRecordStep::kMore;
            p = end + 1;
        }
        return HitRecordStep::kDone;
    }

    // Bytes the record needs next: kMore, or the end of the data.
    HitRecordStep Need(const char* p, size_t bytes, const char** error) const {
        if (static_cast<size_t>(limit - p) >= bytes) return HitRecordStep::kDone;
        if (!last) return HitRecordStep::kMore;
        *error = "The file ends too early.";
        return HitRecordStep::kFail;
    }

    // One record's time and texts from p, which is moved past them when kDone.
    HitRecordStep Record(const char*& p, const char** error) {
        std::string_view text;
        bool whole;
        if (Text(p, text, whole) == HitRecordStep::kMore) return HitRecordStep::kMore;
        if (!whole || !times.Parse(text, time)) {
            *error = "A hit record is damaged.";
            return HitRecordStep::kFail;
        }
        // Each text must end with its line end: one cut by the end of the file means a truncated file.
        for (std::string_view& field : texts) {
            if (Text(p, field, whole) == HitRecordStep::kMore) return HitRecordStep::kMore;
            if (!whole) {
                *error = "The file ends inside a hit record.";
                return HitRecordStep::kFail;
            }
        }
        return HitRecordStep::kDone;
    }
};

// Bytes PutHitRecord writes for a record with these texts.
inline size_t HitRecordSize(const std::string_view (&texts)[4]) {
    size_t size = CLocalTimeConverter::kTextLength + 1 + 4;
    for (std::string_view text : texts) size += text.size();
    return size;
}

// Writes the record at p, which has HitRecordSize bytes of room; returns the byte after it. With
// `clean`, a CR or LF inside a text is written as a blank (it would end the text on reading). A time
// that cannot be formatted throws CArchiveException.
inline char* PutHitRecord(char* p, time_t time, const std::string_view (&texts)[4],
                          CLocalTimeConverter& times, bool clean) {
    auto ended = [clean](char* at, size_t size) {
        if (clean) CArchive::BlankLineEnds(at, size);
        at[size] = '\n';
        return at + size + 1;
    };
    if (!times.Format(time, p)) throw CArchiveException("A hit has a time that cannot be stored.");
    p = ended(p, CLocalTimeConverter::kTextLength);
    for (std::string_view text : texts) {
        std::memcpy(p, text.data(), text.size());
        p = ended(p, text.size());
    }
    return p;
}
