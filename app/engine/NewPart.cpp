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
    const uint64_t tail = std::min(part, kCheckedTail);
    return HashRange(fd, end - static_cast<off_t>(tail), tail, hash);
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
// lines were removed, and at least kCheckedTail bytes of the part read are left.
CPlaces FindTail(int fd, off_t from, off_t end, const CLogMark& mark) {
    CPlaces places;
    const size_t size = static_cast<size_t>(end - from);
    std::vector<char> bytes(size);
    if (!ReadAll(fd, from, size, bytes.data())) return places;
    for (size_t at = kCheckedTail; at <= size; ++at)
        if (bytes[at - 1] == '\n' && XXH3_64bits(bytes.data() + at - kCheckedTail, kCheckedTail) == mark.hash)
            places.Add(from + static_cast<off_t>(at));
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

// Where the part read ends in the log downloaded whole into from..end.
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

// The marks of the lines that end at `lines`: those within its last kCheckedTail bytes and the one
// reaching into them, oldest first, at most kMarkedLines. The copy holds the log from got.from on; a
// line that began before that is the oldest of mark's lines when their lengths say so.
bool LastLines(const CDownload& got, off_t lines, const CLogMark& mark, std::vector<CLineMark>& out) {
    out.clear();
    const off_t floor = got.start;
    for (off_t lo = std::max<off_t>(floor, lines - static_cast<off_t>(kCheckedTail) - 4096);;) {
        std::vector<char> bytes(static_cast<size_t>(lines - lo));
        if (!ReadAll(got.fd, lo, bytes.size(), bytes.data())) return false;
        std::vector<CLineMark> newest;
        uint64_t covered = 0;
        size_t end = bytes.size();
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
            newest.push_back(LineMark(bytes.data() + start, end - start));
            covered += end - start;
            end = start;
        }
        if (more) {
            lo = std::max<off_t>(floor, lo - (lines - lo));
            continue;
        }
        out.assign(newest.rbegin(), newest.rend());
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
    if (!TailHash(got.fd, part.lines, part.next.bytes, part.next.hash) ||
        (kind == LogKind::kLive && !LastLines(got, part.lines, mark, part.next.lines))) {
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
        if (came < kCheckedTail || !HashRange(got.fd, got.start, kCheckedTail, hash) || hash != mark.hash) {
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
