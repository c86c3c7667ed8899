// Where the new part of a downloaded hit log begins.
#include "NewPart.h"

#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <vector>

namespace {

bool ReadAll(int fd, off_t from, size_t size, char* out) {
    for (size_t done = 0; done < size;) {
        const ssize_t n = pread(fd, out + done, size - done, from + static_cast<off_t>(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

// XXH3-64 of the bytes from..from+size of the file; false when they cannot all be read.
bool HashRange(int fd, off_t from, uint64_t size, uint64_t& hash) {
    XXH3_state_t* state = XXH3_createState();
    if (!state) return false;
    XXH3_64bits_reset(state);
    std::vector<char> buffer(std::min<uint64_t>(size, 1 << 16));
    bool ok = true;
    while (size > 0) {
        const ssize_t n = pread(fd, buffer.data(), std::min<uint64_t>(size, buffer.size()), from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        XXH3_64bits_update(state, buffer.data(), static_cast<size_t>(n));
        from += n;
        size -= static_cast<uint64_t>(n);
    }
    hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return ok;
}

// The hash of a part that ends at end: its last kCheckedTail bytes, all of it when shorter.
bool TailHash(int fd, off_t end, uint64_t part, uint64_t& hash) {
    const size_t tail = static_cast<size_t>(std::min(part, kCheckedTail));
    char bytes[kCheckedTail];
    if (!ReadAll(fd, end - static_cast<off_t>(tail), tail, bytes)) return false;
    hash = XXH3_64bits(bytes, tail);
    return true;
}

// Whether the bytes from start are the part read before. A record written while the hash covered the
// whole part is still understood.
bool PrefixMatches(int fd, off_t start, const CLogMark& mark) {
    uint64_t hash = 0;
    if (TailHash(fd, start + static_cast<off_t>(mark.bytes), mark.bytes, hash) && hash == mark.hash) return true;
    return mark.bytes > kCheckedTail && HashRange(fd, start, mark.bytes, hash) && hash == mark.hash;
}

// Position after the last LF in from..end, or from when there is none.
off_t AfterLastLineBreak(int fd, off_t from, off_t end) {
    char buffer[4096];
    while (end > from) {
        const off_t start = std::max<off_t>(from, end - static_cast<off_t>(sizeof buffer));
        if (!ReadAll(fd, start, static_cast<size_t>(end - start), buffer)) return from;
        for (off_t i = end - start; i > 0; --i)
            if (buffer[i - 1] == '\n') return start + i;
        end = start;
    }
    return from;
}

CLineMark LineMark(const char* line, size_t bytes) {
    return {static_cast<uint32_t>(bytes), static_cast<uint32_t>(XXH3_64bits(line, bytes))};
}

// The places where the part read ends in the download.
struct CPlaces {
    int count = 0;
    off_t first = 0, last = 0;
    void Add(off_t at) {
        if (count++ == 0) first = at;
        last = at;
    }
};

// Places after a line break whose last kCheckedTail bytes carry the mark's hash: the log's oldest
// lines were removed, and at least kCheckedTail bytes of the part read are left. Read in pieces, each
// after the last kCheckedTail bytes of the one before.
CPlaces FindTail(int fd, off_t from, off_t end, const CLogMark& mark) {
    CPlaces places;
    constexpr size_t kPiece = 1 << 20;
    std::vector<char> buffer(kCheckedTail + kPiece);
    // The last marked line's length rules out most line ends before any hashing.
    const uint64_t last = mark.lines.empty() ? 0 : mark.lines.back().bytes;
    off_t base = from;  // the file offset of buffer[0]
    size_t filled = 0;
    off_t line = from;  // where the line being read began
    for (off_t at = from; at < end;) {
        const size_t kept = std::min(filled, static_cast<size_t>(kCheckedTail));
        memmove(buffer.data(), buffer.data() + filled - kept, kept);
        base += static_cast<off_t>(filled - kept);
        const size_t n = static_cast<size_t>(std::min<off_t>(end - at, kPiece));
        if (!ReadAll(fd, at, n, buffer.data() + kept)) return CPlaces{};
        filled = kept + n;
        for (size_t i = kept; i < filled; ++i) {
            if (buffer[i] != '\n') continue;
            const off_t after = base + static_cast<off_t>(i) + 1, start = line;
            line = after;
            if (after - from < static_cast<off_t>(kCheckedTail) || (last != 0 && static_cast<uint64_t>(after - start) != last))
                continue;
            if (XXH3_64bits(buffer.data() + i + 1 - kCheckedTail, kCheckedTail) == mark.hash) places.Add(after);
        }
        at += static_cast<off_t>(n);
    }
    return places;
}

// Places after the log's first j lines where they are the last j marked lines: a trim left fewer bytes
// of the part read than the tail hash covers (or the part itself was shorter).
CPlaces FindLines(int fd, off_t from, off_t end, const std::vector<CLineMark>& marked) {
    CPlaces places;
    uint64_t span = 0;
    for (const CLineMark& line : marked) span += line.bytes;
    const size_t size = static_cast<size_t>(std::min<uint64_t>(static_cast<uint64_t>(end - from), span));
    std::vector<char> bytes(size);
    if (marked.empty() || !ReadAll(fd, from, size, bytes.data())) return places;
    std::vector<CLineMark> first;
    std::vector<size_t> after;
    for (size_t at = 0; first.size() < marked.size() && at < size;) {
        const void* lf = memchr(bytes.data() + at, '\n', size - at);
        if (!lf) break;
        const size_t next = static_cast<size_t>(static_cast<const char*>(lf) - bytes.data()) + 1;
        first.push_back(LineMark(bytes.data() + at, next - at));
        after.push_back(next);
        at = next;
    }
    for (size_t j = 1; j <= first.size(); ++j)
        if (std::equal(first.begin(), first.begin() + static_cast<std::ptrdiff_t>(j),
                       marked.end() - static_cast<std::ptrdiff_t>(j)))
            places.Add(from + static_cast<off_t>(after[j - 1]));
    return places;
}

// Where the part read ends in the log downloaded whole into from..end. A log that still begins with
// it grew only at its end: the end of the part then counts, wherever else its bytes stand.
CPlaces FindPart(LogKind kind, int fd, off_t from, off_t end, const CLogMark& mark) {
    CPlaces places;
    if (static_cast<uint64_t>(end - from) >= mark.bytes && PrefixMatches(fd, from, mark)) {
        places.Add(from + static_cast<off_t>(mark.bytes));
        return places;
    }
    if (kind == LogKind::kHeld) return places;  // a renamed log only grows at its end
    // A hash of fewer bytes than the tail covers the part from the log's start: only its lines can be
    // left.
    if (mark.bytes > kCheckedTail && end - from >= static_cast<off_t>(kCheckedTail))
        places = FindTail(fd, from, end, mark);
    return places.count > 0 ? places : FindLines(fd, from, end, mark.lines);
}

// The hash and line marks of next, the log read up to `lines` (next.bytes): the lines within its last
// kCheckedTail bytes and the one reaching into them, oldest first, at most kMarkedLines. The copy holds
// the log from got.from on; a line that began before that is the oldest of mark's lines when their
// lengths say so. One read for both but where a line is longer than the tail.
bool MarkPart(const CDownload& got, off_t lines, const CLogMark& mark, CLogMark& next) {
    std::vector<CLineMark>& out = next.lines;
    out.clear();
    out.reserve(kMarkedLines);
    const off_t floor = got.start;
    for (off_t lo = std::max<off_t>(floor, lines - static_cast<off_t>(2 * kCheckedTail));;) {
        const size_t size = static_cast<size_t>(lines - lo);
        char near[2 * kCheckedTail];  // enough but for lines longer than the tail
        std::vector<char> far(size > sizeof near ? size : 0);
        char* const bytes = far.empty() ? near : far.data();
        if (!ReadAll(got.fd, lo, size, bytes)) return false;
        const size_t tail = static_cast<size_t>(std::min(next.bytes, kCheckedTail));
        assert(tail <= size);
        next.hash = XXH3_64bits(bytes + size - tail, tail);
        std::vector<CLineMark>& newest = out;  // newest first until the end
        newest.clear();
        uint64_t covered = 0;
        size_t end = size;
        bool more = false;  // the buffer begins inside a line it must mark
        while (end > 0 && covered < kCheckedTail && newest.size() < kMarkedLines) {
            size_t start = end - 1;
            while (start > 0 && bytes[start - 1] != '\n') --start;
            if (start == 0 && lo > floor) {
                more = true;
                break;
            }
            if (start == 0 && got.from > 0) {
                // Began before the download: the oldest marked line, where its length fits.
                uint64_t marked = 0;
                for (const CLineMark& line : mark.lines) marked += line.bytes;
                const uint64_t part = got.from + kCheckedTail;
                if (!mark.lines.empty() && marked <= part && part - marked <= got.from &&
                    got.from - (part - marked) + end == mark.lines.front().bytes)
                    newest.push_back(mark.lines.front());
                break;
            }
            newest.push_back(LineMark(bytes + start, end - start));
            covered += end - start;
            end = start;
        }
        if (more) {
            lo = std::max<off_t>(floor, lo - (lines - lo));
            continue;
        }
        std::reverse(out.begin(), out.end());
        return true;
    }
}

// The new part begins at begin; it and the mark of the log read end with the last whole line.
CNewPart Taken(LogKind kind, const CLogMark& mark, const CDownload& got, off_t begin, bool found) {
    CNewPart part;
    part.verdict = CNewPart::Verdict::kNew;
    part.begin = begin;
    part.found = found;
    part.lines = std::max(AfterLastLineBreak(got.fd, got.start, got.end), begin);
    // A last line without its break is taken only where the server's size of the log itself shows it
    // ends there; the live log may be in the middle of a line its script is writing.
    if (kind != LogKind::kLive && got.exact && got.size &&
        *got.size == got.from + static_cast<uint64_t>(got.end - got.start))
        part.lines = got.end;
    part.next.bytes = got.from + static_cast<uint64_t>(part.lines - got.start);
    // Only the live log is trimmed in place: a renamed log is known by its start.
    if (kind == LogKind::kLive ? !MarkPart(got, part.lines, mark, part.next)
                               : !TailHash(got.fd, part.lines, part.next.bytes, part.next.hash)) {
        part.verdict = CNewPart::Verdict::kFailed;
        part.copyFailed = true;
    }
    return part;
}

}  // namespace

CNewPart NewPart(LogKind kind, const std::string& remote, const CLogMark& mark, const CDownload& got) {
    assert(got.start <= got.end);
    using Verdict = CNewPart::Verdict;
    CNewPart part;
    const uint64_t came = static_cast<uint64_t>(got.end - got.start);
    if (!got.completed) {
        // A refusal before any data: REST refused, or no log there. Data that came means a transfer
        // that broke.
        if (got.code >= 400 && got.code < 600 && came == 0)
            part.verdict = got.from > 0 ? Verdict::kWhole : Verdict::kNoLog;
        return part;
    }
    if (got.size && *got.size > got.from && came < *got.size - got.from) {
        part.why = "The download of " + remote + " ended after " + std::to_string(came) + " of its " +
                   std::to_string(*got.size - got.from) + " bytes, though the server answered " + got.answer +
                   "; nothing of it was taken.";
        return part;
    }
    if (got.from > 0) {
        // From the mark's checked tail on: those bytes must still be the same (REST ignored, or a log
        // replaced, gives others).
        assert(mark.bytes > kCheckedTail && got.from == mark.bytes - kCheckedTail);
        uint64_t hash = 0;
        if (came < kCheckedTail || !TailHash(got.fd, got.start + static_cast<off_t>(kCheckedTail), kCheckedTail, hash) ||
            hash != mark.hash) {
            part.verdict = Verdict::kWhole;
            return part;
        }
        return Taken(kind, mark, got, got.start + static_cast<off_t>(kCheckedTail), true);
    }
    if (mark.bytes == 0) return Taken(kind, mark, got, got.start, false);
    const CPlaces at = FindPart(kind, got.fd, got.start, got.end, mark);
    if (at.count == 0) {
        if (kind == LogKind::kHeld) {
            part.why = "The renamed hit log " + remote +
                       " on the server no longer begins with the part of it read before; it stays there, unread, "
                       "and is not deleted.";
            return part;
        }
        if (kind == LogKind::kLive && came < mark.bytes && !(got.size && *got.size < mark.bytes)) {
            part.why = "The hit log " + remote + " on the server came " + std::to_string(came) +
                       " bytes long, shorter than the " + std::to_string(mark.bytes) +
                       " bytes of it read before, without the end of that part, and the server did not tell its "
                       "size: a download cut short cannot be told from a log replaced. It stays there, unread.";
            return part;
        }
        return Taken(kind, mark, got, got.start, false);  // a new log: all of it is new
    }
    part = Taken(kind, mark, got, at.first, true);
    if (at.count > 1 && part.verdict == Verdict::kNew) {
        // Which place is the part's own cannot be told: from the first, a hit is at worst stored twice,
        // never lost.
        part.decided = true;
        part.why = "The end of the part of the hit log read before stands at " + std::to_string(at.count) +
                   " places in " + remote + " on the server: which hits are new cannot be told. It was read on "
                   "from the first place, so that no hit is lost; hits in the " +
                   std::to_string(at.last - at.first) + " bytes up to the last place may be stored twice.";
    }
    return part;
}
