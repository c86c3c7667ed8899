#include "HitLines.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>
#include <vector>

#include "BigBlockAllocator.h"
#include "LocalTime.h"

void CHitLines::Free::operator()(char* p) const {
    std::free(p);
}

void CHitLines::Clear() {
    m_buffer.reset();
    m_lines.assign(1, nullptr);
}

namespace {
constexpr size_t kThreadedHits = 1 << 16;
constexpr size_t kHelpers = 3;
constexpr size_t kPieceHits = 1 << 15;

// work(k) for every k < pieces, claimed in turn by the calling thread and helper threads: a helper
// that gets no core leaves its pieces to the others, and the caller waits only for pieces begun. The
// helpers are not joined, so one that starts late finds nothing left and touches only `Shared`.
template <typename Work>
void ClaimPieces(size_t pieces, size_t helpers, const Work& work) {
    struct Shared {
        std::atomic<size_t> next{0}, done{0};
        size_t pieces = 0;
        const Work* work = nullptr;
        std::mutex mutex;
        std::exception_ptr error;
    };
    auto shared = std::make_shared<Shared>();
    shared->pieces = pieces;
    shared->work = &work;
    const auto run = [](Shared& s) {
        for (size_t k; (k = s.next.fetch_add(1, std::memory_order_relaxed)) < s.pieces;) {
            try {
                (*s.work)(k);
            } catch (...) {
                std::lock_guard<std::mutex> lock(s.mutex);
                if (!s.error) s.error = std::current_exception();
            }
            if (s.done.fetch_add(1, std::memory_order_acq_rel) + 1 == s.pieces) s.done.notify_all();
        }
    };
    for (size_t h = 0; h < std::min(helpers, pieces - 1); ++h) {
        try {
            std::thread([shared, run] { run(*shared); }).detach();
        } catch (const std::system_error&) {
            break;
        }
    }
    run(*shared);
    for (size_t d; (d = shared->done.load(std::memory_order_acquire)) != pieces;) shared->done.wait(d);
    if (shared->error) std::rethrow_exception(shared->error);
}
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
        const size_t parts = std::max<size_t>(1, (hits.size() + kPieceHits - 1) / kPieceHits);
        const size_t helpers = hits.size() >= kThreadedHits ? kHelpers : 0;
        std::vector<Range> ranges;
        for (size_t k = 0; k < parts; ++k)
            ranges.push_back(Range{hits.size() * k / parts, hits.size() * (k + 1) / parts});
        ClaimPieces(parts, helpers, [&](size_t k) {
            Range& r = ranges[k];
            for (size_t i = r.begin; i < r.end; ++i) {
                time_t t = hits.Time(i);
                if (t < from || t > to) continue;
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
        ClaimPieces(parts, helpers, [&](size_t k) {
            Range& r = ranges[k];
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
        });
        // Hits whose time no line can carry leave gaps to close.
        size_t n = 0;
        for (const Range& r : ranges) {
            if (n != r.first)
                std::memmove(m_lines.data() + n, m_lines.data() + r.first, r.written * sizeof(char*));
            n += r.written;
        }
        m_lines.resize(n + 1);
        m_lines[n] = nullptr;
    } catch (const std::bad_alloc&) {
        Clear();
        return FALSE;
    }
    return TRUE;
}
