#pragma once
// The one way work is spread over threads. A thread that cannot be started (no thread left, no
// memory) is simply missing: what it would have done falls to the threads that run, the caller
// included, so a failed start never fails the work.
#include <algorithm>
#include <atomic>
#include <cassert>
#include <condition_variable>
#include <cstddef>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

// Up to `count` threads, each running a copy of run(index) for its index 0..count-1; all joined by
// Join or the destructor.
class CHelperThreads {
public:
    CHelperThreads() = default;
    template <typename Run>
    CHelperThreads(unsigned count, const Run& run) {
        Start(count, run);
    }
    ~CHelperThreads() { Join(); }
    CHelperThreads(const CHelperThreads&) = delete;
    CHelperThreads& operator=(const CHelperThreads&) = delete;

    // Starts threads up to `count` in all; returns how many run.
    template <typename Run>
    unsigned Start(unsigned count, const Run& run) {
        try {
            m_threads.reserve(count);
            while (m_threads.size() < count) {
                const unsigned index = static_cast<unsigned>(m_threads.size());
                m_threads.emplace_back([run, index] { run(index); });
            }
        } catch (const std::exception&) {
            // std::system_error or std::bad_alloc: fewer helpers.
        }
        return Started();
    }
    unsigned Started() const { return static_cast<unsigned>(m_threads.size()); }
    void Join() {
        for (std::thread& t : m_threads)
            if (t.joinable()) t.join();
        m_threads.clear();
    }

private:
    std::vector<std::thread> m_threads;
};

// work(k) for every k < pieces, claimed in turn by the caller and up to `helpers` threads, so a helper
// that gets no core holds up only the piece it took. Returns once every helper has ended; the first
// exception of a piece is rethrown then, and pieces not yet begun are skipped after it.
template <typename Work>
void RunPieces(size_t pieces, unsigned helpers, const Work& work) {
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::mutex errorMutex;
    const auto run = [&](unsigned) {
        for (size_t k; !failed.load(std::memory_order_relaxed) &&
                       (k = next.fetch_add(1, std::memory_order_relaxed)) < pieces;) {
            try {
                work(k);
            } catch (...) {
                std::lock_guard<std::mutex> lock(errorMutex);
                if (!error) error = std::current_exception();
                failed.store(true, std::memory_order_relaxed);
            }
        }
    };
    {
        CHelperThreads threads;
        if (pieces > 1) threads.Start(static_cast<unsigned>(std::min<size_t>(helpers, pieces - 1)), run);
        run(0);
    }
    assert(failed || next.load() >= pieces);
    if (error) std::rethrow_exception(error);
}

// As RunPieces, over `pieces` contiguous parts [begin, end) of [0, n): work(k, begin, end).
template <typename Work>
void RunRanges(size_t n, size_t pieces, unsigned helpers, const Work& work) {
    RunPieces(pieces, helpers, [&](size_t k) { work(k, n * k / pieces, n * (k + 1) / pieces); });
}

// make(k, slot) for every k < pieces on the caller or up to `helpers` threads, and take(k, slot) on
// the caller in order 0, 1, ...: a pipeline whose results must be used in order (bytes to write).
// At most `inFlight` pieces are made and not yet taken; piece k uses slot k % inFlight. The caller makes
// a piece itself when it needs one nobody has begun. The first exception of either function stops
// the pieces not yet begun and is rethrown once every helper has ended.
template <typename Make, typename Take>
void RunPiecesInOrder(size_t pieces, unsigned helpers, size_t inFlight, const Make& make, const Take& take) {
    assert(inFlight > 0);
    std::mutex mutex;
    std::condition_variable changed;
    size_t claimed = 0, taken = 0;
    std::vector<char> made(inFlight, 0);
    bool stop = false;
    std::exception_ptr error;
    const auto fail = [&](std::unique_lock<std::mutex>& lock) {
        if (!lock.owns_lock()) lock.lock();
        if (!error) error = std::current_exception();
        stop = true;
        changed.notify_all();
    };
    // Makes piece k with the lock released; false once anything failed.
    const auto makeOne = [&](std::unique_lock<std::mutex>& lock, size_t k) {
        lock.unlock();
        try {
            make(k, k % inFlight);
        } catch (...) {
            fail(lock);
            return false;
        }
        lock.lock();
        made[k % inFlight] = 1;
        changed.notify_all();
        return !stop;
    };
    const auto help = [&](unsigned) {
        std::unique_lock<std::mutex> lock(mutex);
        for (;;) {
            changed.wait(lock, [&] { return stop || claimed >= pieces || claimed < taken + inFlight; });
            if (stop || claimed >= pieces) return;
            if (!makeOne(lock, claimed++)) return;
        }
    };
    {
        CHelperThreads threads;
        if (pieces > 1 && helpers > 0) threads.Start(static_cast<unsigned>(std::min<size_t>(helpers, pieces - 1)), help);
        std::unique_lock<std::mutex> lock(mutex);
        for (size_t k = 0; k < pieces && !stop; ++k) {
            if (claimed == k) {
                if (!makeOne(lock, claimed++)) break;
            } else {
                changed.wait(lock, [&] { return stop || made[k % inFlight]; });
                if (stop) break;
            }
            lock.unlock();
            try {
                take(k, k % inFlight);
            } catch (...) {
                fail(lock);
                break;
            }
            lock.lock();
            made[k % inFlight] = 0;
            ++taken;
            changed.notify_all();
        }
        if (lock.owns_lock()) lock.unlock();
    }
    if (error) std::rethrow_exception(error);
}
