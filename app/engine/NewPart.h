#pragma once
// Where the new part of a downloaded hit log begins: the one place that decides it from the bytes that
// came and what the server told.
#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "ProfileFile.h"

// A part read is known by the XXH3-64 of its last kCheckedTail bytes (all of it when shorter) and by
// its last lines (at most kMarkedLines); a log is continued from that far before the part's end.
constexpr uint64_t kCheckedTail = 512;
constexpr size_t kMarkedLines = 32;

// Which log a download is of, and so what may have happened to the part read of it.
enum class LogKind {
    kLive,     // the live log read in place: its owner may have trimmed or replaced it
    kRenamed,  // a renamed log read for the first time: it may hold a part of the live log read in place
    kHeld,     // a renamed log read before: it only grows, so it must begin with the part read
};

// One download into the copy and what the server told of it.
struct CDownload {
    int fd = -1;
    off_t start = 0, end = 0;  // the bytes that came, in the copy
    uint64_t from = 0;         // the log's offset of the first of them (REST); 0: the log from its start
    bool completed = true;     // the transfer ended with a 2xx
    int code = 0;              // the last reply's code
    std::optional<uint64_t> size;  // bytes the log holds at least, as the server told; none: not told
    bool exact = false;            // the size was told for this file itself, so it is the log's own
    std::string answer;            // the server's last exchange, for a cause that quotes it
};

// The answer: where the new part begins in the copy, or why that cannot be told.
struct CNewPart {
    enum class Verdict {
        kNew,     // the new part is begin..lines (whole lines); next is the log read up to lines (with
                  // its last lines for the live log)
        kWhole,   // the bytes before `from` are not the part read, or REST was refused: download it whole
        kNoLog,   // refused before any data: no log there to read
        kFailed,  // why says, or the server's answer does when why is empty
    };
    Verdict verdict = Verdict::kFailed;
    off_t begin = 0, lines = 0;
    bool found = false;    // the part read stands in the log, ending at begin
    bool decided = false;  // it stood at more than one place: the first was taken, and why says so
    bool copyFailed = false;  // kFailed: the copy could not be read
    CLogMark next;
    std::string why;
};

// Decides from the downloaded bytes (read only, never changed) and the facts. Reads a few KiB of the
// copy where the log continues as marked; where the part read must be looked for, the whole download
// once, in pieces (linear in its size).
CNewPart NewPart(LogKind kind, const std::string& remote, const CLogMark& mark, const CDownload& got);
