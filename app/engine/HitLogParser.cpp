// The hit-log parser: a local log's lines split into hits, chunk by chunk, while the texts of the
// chunks before are interned on other threads.
#include "HitLogParser.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "LocalTime.h"
#include "Notifier.h"

namespace {

// Logs from this size on are parsed while other threads intern the hits' texts.
constexpr off_t kThreadedLogBytes = 4 << 20;
// Lines that cannot be read are named by number up to this many.
constexpr size_t kNamedBadLines = 5;

// One pass over a log line from p: its LF (null when the chunk ends first), its first five bars, and
// its first CR or NUL.
struct LineScan {
    char* lf = nullptr;
    char* bar[5];
    int bars = 0;
    char* crOrNul = nullptr;
};

// Both on the log reader's path, where they are inlined into its loop as one piece.
[[gnu::always_inline]] inline LineScan ScanLine(char* p, char* limit) {
    LineScan scan;
    auto take = [&scan](char* at, unsigned bars, unsigned bad) {
        for (; bars && scan.bars < 5; bars &= bars - 1) scan.bar[scan.bars++] = at + __builtin_ctz(bars);
        if (bad && !scan.crOrNul) scan.crOrNul = at + __builtin_ctz(bad);
    };
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n'), bar = _mm_set1_epi8('|'), cr = _mm_set1_epi8('\r'),
                  nul = _mm_setzero_si128();
    for (; limit - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        unsigned lfs = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, lf)));
        unsigned bars = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(v, bar)));
        unsigned bad = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, cr), _mm_cmpeq_epi8(v, nul))));
        if (lfs) {
            const unsigned before = (1u << __builtin_ctz(lfs)) - 1;
            take(p, bars & before, bad & before);
            scan.lf = p + __builtin_ctz(lfs);
            return scan;
        }
        take(p, bars, bad);
    }
#endif
    for (; p < limit; ++p) {
        if (*p == '\n') {
            scan.lf = p;
            break;
        }
        take(p, *p == '|', *p == '\r' || *p == '\0');
    }
    return scan;
}

// The line [begin, begin + size) after ScanLine has been over it.
[[gnu::always_inline]] inline HitLineKind ParseScanned(char* begin, size_t size, const LineScan& scan,
                                                       CLocalTimeConverter& times, CHitLineFields& hit) {
    assert(!scan.lf || scan.lf == begin + size);
    std::string_view line(begin, size);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() <= 5 || line.front() == '#') return HitLineKind::kNoHit;
    // The bars all lie inside the line: a CR taken off its end is none.
    auto barAt = [&](int k) {
        return k < scan.bars ? static_cast<size_t>(scan.bar[k] - begin) : std::string_view::npos;
    };
    const size_t bar = barAt(0);
    if (!times.Parse(line.substr(0, bar), hit.time)) return HitLineKind::kBad;
    if (scan.crOrNul && scan.crOrNul < begin + line.size())
        for (char* c = begin; c < begin + line.size(); ++c)
            if (*c == '\r' || *c == '\0') *c = ' ';
    std::string_view* fields[4] = {&hit.address, &hit.page, &hit.referrer, &hit.agent};
    size_t pos = bar == std::string_view::npos ? line.size() : bar + 1;
    for (int k = 0; k < 4; ++k) {
        const size_t end = std::min(barAt(k + 1), line.size());
        *fields[k] = line.substr(pos, end - pos);
        pos = end < line.size() ? end + 1 : end;
    }
    return HitLineKind::kHit;
}

}  // namespace

HitLineKind ParseHitLine(char* begin, char* limit, CLocalTimeConverter& times, CHitLineFields& hit) {
    const LineScan scan = ScanLine(begin, limit);
    return ParseScanned(begin, static_cast<size_t>((scan.lf ? scan.lf : limit) - begin), scan, times, hit);
}

BOOL ParseLogFile(const std::string& path, CStatArray& stats, BOOL& modified, const char* shownAs) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FALSE;
    CLocalTimeConverter times;
    size_t badLines = 0, lineNumber = 0;
    std::vector<size_t> firstBad;  // the numbers of the first few
    CHitBatches::Batch* batch = nullptr;
    CHitLineFields hit;
    auto handle = [&](char* begin, size_t size, const LineScan& scan) {
        ++lineNumber;
        switch (ParseScanned(begin, size, scan, times, hit)) {
            case HitLineKind::kHit:
                batch->push_back(hit.time, hit.address, hit.page, hit.referrer, hit.agent);
                break;
            case HitLineKind::kBad:
                if (++badLines <= kNamedBadLines) firstBad.push_back(lineNumber);
                break;
            case HitLineKind::kNoHit:
                break;
        }
    };

    // Room for every hit the file can hold (a hit's line is at least a time and its line break), so
    // the records never move while a million are appended. Only the records written are touched;
    // the rest of the reservation stays address space.
    struct stat st;
    const bool sized = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0;
    if (sized)
        stats.reserve(stats.size() +
                      static_cast<size_t>(st.st_size) / (CLocalTimeConverter::kTextLength + 1) + 1);
    const bool threaded = sized && st.st_size >= kThreadedLogBytes;
    const size_t chunk = threaded ? 256 << 10 : 64 << 10;
    const size_t before = stats.size();
    try {
        CHitBatches batches(stats, threaded);
        std::string_view carry;  // an unfinished line at the end of the chunk before
        for (bool end = false; !end;) {
            batch = &batches.Next();
            const size_t have = batch->Fill(carry, chunk, end, [fd](char* buffer, size_t size) {
                for (;;) {
                    const ssize_t n = read(fd, buffer, size);
                    if (n < 0 && errno == EINTR) continue;
                    return n > 0 ? static_cast<size_t>(n) : 0;  // a read error ends the log as its end does
                }
            });
            char* start = batch->bytes.data();
            char* limit = start + have;
            for (LineScan scan; start < limit; start = scan.lf + 1) {
                scan = ScanLine(start, limit);
                if (!scan.lf) {
                    if (end) handle(start, static_cast<size_t>(limit - start), scan);
                    break;
                }
                handle(start, static_cast<size_t>(scan.lf - start), scan);
            }
            if (end) start = limit;
            carry = std::string_view(start, static_cast<size_t>(limit - start));
            batches.Submit();
        }
        batches.Finish();
    } catch (...) {
        close(fd);
        if (stats.size() > before) modified = TRUE;
        throw;
    }
    close(fd);
    if (stats.size() > before) modified = TRUE;

    if (badLines == 0) return TRUE;
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(shownAs ? shownAs : path, ec);
    const std::string file = ec ? (shownAs ? shownAs : path) : full.string();
    std::string where;
    if (badLines == 1) {
        where = "Line " + std::to_string(firstBad[0]) + " of " + file + " was left out.";
    } else {
        where = std::to_string(badLines) + " lines of " + file + " were left out: lines";
        for (size_t i = 0; i < firstBad.size(); ++i) where += (i ? ", " : " ") + std::to_string(firstBad[i]);
        where += badLines > firstBad.size() ? ", ..." : ".";
    }
    AppMessageBox("Incorrect log file format\n" + where, MB_OK);
    return TRUE;
}
