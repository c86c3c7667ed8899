/*
 * Turns the hits of a time range into text lines, the fields separated by '|', all in one buffer
 * with a null-terminated array of pointers to them. Build goes over the hits twice: the first pass
 * measures each piece, running sums then give every piece its own stretch of buffer and pointer
 * array, and the second pass writes there without locks. Both passes must apply the same time
 * filter, or a piece would outgrow its stretch.
 */
#include "HitLines.h"

#include <algorithm>
#include <cassert>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "BigBlockAllocator.h"
#include "LocalTime.h"
#include "WorkPieces.h"

void CHitLines::Clear() {
    m_buffer.reset();
    // Even an empty result holds the terminating null pointer.
    m_lines.assign(1, nullptr);
}

namespace {
constexpr size_t kThreadedHits = 1 << 16;
constexpr unsigned kHelpers = 3;
constexpr size_t kPieceHits = 1 << 15;
}  // namespace

BOOL CHitLines::Build(const CStatArray& hits, time_t from, time_t to) {
    Clear();
    try {
        // The hits in pieces: each piece's lines are measured, then written at their place from the
        // sums of those before.
        struct Range {
            size_t begin, end;
            size_t bytes = 0, count = 0;
            size_t offset = 0, first = 0, written = 0;
        };
        // Rounds up, with at least one piece: 100,000 hits make 4 pieces of 25,000.
        const size_t parts = std::max<size_t>(1, (hits.size() + kPieceHits - 1) / kPieceHits);
        const unsigned helpers = hits.size() >= kThreadedHits ? kHelpers : 0;
        std::vector<Range> ranges;
        for (size_t k = 0; k < parts; ++k)
            ranges.push_back(Range{hits.size() * k / parts, hits.size() * (k + 1) / parts});
        RunPieces(parts, helpers, [&](size_t k) {
            Range& r = ranges[k];
            for (size_t i = r.begin; i < r.end; ++i) {
                time_t t = hits.Time(i);
                if (t < from || t > to) continue;
                // The 5 covers the four '|' separators and the closing zero byte.
                r.bytes += CLocalTimeConverter::kTextLength + 5 + hits.Address(i).size() +
                           hits.Page(i).size() + hits.Referrer(i).size() + hits.Agent(i).size();
                ++r.count;
            }
        });
        size_t bytes = 0, count = 0;
        for (Range& r : ranges) {
            r.offset = bytes;
            r.first = count;
            bytes += r.bytes;
            count += r.count;
        }
        m_buffer.reset(static_cast<char*>(AllocateBigBlock(bytes)));
        m_lines.resize(count + 1);
        RunPieces(parts, helpers, [&](size_t k) {
            Range& r = ranges[k];
            // One converter per piece, so pieces running side by side share none.
            CLocalTimeConverter times;
            char* p = m_buffer.get() + r.offset;
            auto put = [&p](std::string_view field, char end) {
                std::memcpy(p, field.data(), field.size());
                p += field.size();
                *p++ = end;
            };
            const char** line = m_lines.data() + r.first;
            for (size_t i = r.begin; i < r.end; ++i) {
                time_t t = hits.Time(i);
                if (t < from || t > to) continue;
                char stamp[CLocalTimeConverter::kTextLength + 1];
                // Such a hit was measured but is not written, so a piece can end up with fewer
                // lines than its count.
                if (!times.Format(t, stamp)) continue;  // no line can carry such a time
                *line++ = p;
                std::memcpy(p, stamp, CLocalTimeConverter::kTextLength);
                p += CLocalTimeConverter::kTextLength;
                *p++ = '|';
                put(hits.Address(i), '|');
                put(hits.Page(i), '|');
                put(hits.Referrer(i), '|');
                put(hits.Agent(i), '\0');
            }
            r.written = static_cast<size_t>(line - (m_lines.data() + r.first));
            // A piece writes only within what it measured.
            assert(r.written <= r.count && p <= m_buffer.get() + r.offset + r.bytes);
        });
        // Hits whose time no line can carry leave gaps to close.
        size_t n = 0;
        // If the first piece counted 3 lines but wrote 2, the second piece's pointers move from
        // index 3 to 2. The ranges can overlap, hence memmove; the text itself stays in place.
        for (const Range& r : ranges) {
            if (n != r.first)
                std::memmove(m_lines.data() + n, m_lines.data() + r.first, r.written * sizeof(char*));
            n += r.written;
        }
        m_lines.resize(n + 1);
        m_lines[n] = nullptr;
    } catch (const std::bad_alloc&) {
        // Drops a half-built result, so a failed call leaves an empty list.
        Clear();
        return FALSE;
    }
    return TRUE;
}
