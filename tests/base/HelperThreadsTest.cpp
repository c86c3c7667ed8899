/*
 * Checks the code that spreads numbered pieces of work over helper threads: each piece runs once,
 * ordered results arrive in order, exceptions reach the caller, and results stay the same when
 * threads cannot be started. For the last of these the test program defines its own
 * pthread_create, which reads two globals and either fails or passes the call on. A
 * ScopedStartFault sets those globals for one scope, so every scenario that needs failing starts
 * creates its own.
 */
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cerrno>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "HitLines.h"
#include "StatArray.h"
#include "WorkPieces.h"

namespace {
// How pthread_create fails while a test asks it to.
enum class StartFault { kNone, kNoThread, kNoMemory };
// Atomic, like the count below, because threads may be started from several threads at once.
std::atomic<StartFault> g_fault{StartFault::kNone};
std::atomic<int> g_startsLeft{0};  // starts that still succeed before the fault
}  // namespace

// Interposed for the whole test process: std::thread starts its threads through it.
extern "C" int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*),
                              void* arg) {
    using Create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
    // RTLD_NEXT finds the definition after this one in the search order; a plain lookup could find
    // this function again and recurse without end.
    static const auto real = reinterpret_cast<Create>(dlsym(RTLD_NEXT, "pthread_create"));
    const StartFault fault = g_fault.load();
    // fetch_sub returns the value before the subtraction: with one start left, the first call sees
    // 1 and goes through, the second sees 0 and fails, and later ones see negative values and fail
    // too. Without a fault the count is not touched.
    if (fault != StartFault::kNone && g_startsLeft.fetch_sub(1) <= 0) {
        // std::thread reports the error code below as std::system_error, while this exception
        // passes through as it is, so callers meet two different exception types.
        if (fault == StartFault::kNoMemory) throw std::bad_alloc();
        return EAGAIN;
    }
    return real(thread, attr, start, arg);
}

namespace {

class ScopedStartFault {
public:
    ScopedStartFault(StartFault fault, int startsLeft) {
        // The count is stored before the fault, because pthread_create looks at the fault first
        // and must then find the right count.
        g_startsLeft = startsLeft;
        g_fault = fault;
    }
    // The leftover count may stay, since it is not read while no fault is set.
    ~ScopedStartFault() { g_fault = StartFault::kNone; }
};

TEST(RunPieces, EveryPieceRunsOnce) {
    // Covers no work at all, a single piece, no helpers and more helpers than pieces.
    const struct {
        size_t pieces;
        unsigned helpers;
    } cases[] = {{0, 3}, {1, 3}, {7, 0}, {5, 10}, {1000, 3}};
    for (const auto& c : cases) {
        std::vector<std::atomic<int>> runs(c.pieces);
        RunPieces(c.pieces, c.helpers, [&](size_t k) { ++runs[k]; });
        for (size_t k = 0; k < c.pieces; ++k)
            EXPECT_EQ(runs[k].load(), 1) << "piece " << k << " of " << c.pieces << ", " << c.helpers << " helpers";
    }
}

TEST(RunPieces, RethrowsAWorkersFailureOnceEveryHelperHasEnded) {
    std::atomic<int> running{0};
    const auto work = [&](size_t k) {
        ++running;
        // Keeps pieces in progress long enough for others to be still running when piece 5 fails.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        --running;
        // Thrown after the decrement, so the failing piece does not itself leave the count above
        // zero.
        if (k == 5) throw std::runtime_error("piece 5");
    };
    try {
        RunPieces(64, 3, work);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "piece 5");
    }
    // Anything above zero would be a helper still using this function's locals after RunPieces has
    // returned.
    EXPECT_EQ(running.load(), 0);
}

TEST(RunPiecesInOrder, TakesEveryPieceInOrderWithinItsSlots) {
    const struct {
        size_t pieces;
        unsigned helpers;
        size_t slots;
    } cases[] = {{0, 3, 4}, {1, 3, 4}, {9, 0, 1}, {50, 3, 1}, {1000, 3, 8}, {100, 10, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.pieces) + " pieces, " + std::to_string(c.helpers) + " helpers");
        std::vector<size_t> inSlot(c.slots, SIZE_MAX);  // the piece each slot holds
        std::vector<std::atomic<int>> makes(c.pieces);
        std::vector<size_t> order;
        RunPiecesInOrder(
            c.pieces, c.helpers, c.slots,
            [&](size_t k, size_t slot) {
                ++makes[k];
                // A plain write without a lock: the test relies on RunPiecesInOrder to keep a slot
                // with one piece until that piece has been taken.
                inSlot[slot] = k;
            },
            [&](size_t k, size_t slot) {
                EXPECT_EQ(inSlot[slot], k);  // not yet overwritten by a later piece
                order.push_back(k);
            });
        // Must be an ASSERT, because the loop below indexes order up to c.pieces.
        ASSERT_EQ(order.size(), c.pieces);
        for (size_t k = 0; k < c.pieces; ++k) {
            EXPECT_EQ(order[k], k);
            EXPECT_EQ(makes[k].load(), 1);
        }
    }
}

TEST(RunPiecesInOrder, AFailureOfEitherSideStopsTheRestAndIsRethrown) {
    for (bool inTake : {false, true}) {
        std::atomic<size_t> made{0};
        size_t taken = 0;
        try {
            RunPiecesInOrder(
                10000, 3, 4,
                [&](size_t k, size_t) {
                    if (!inTake && k == 20) throw std::runtime_error("make");
                    ++made;
                },
                [&](size_t k, size_t) {
                    if (inTake && k == 20) throw std::runtime_error("take");
                    ++taken;
                });
            FAIL() << "no exception";
        } catch (const std::runtime_error& e) {
            EXPECT_EQ(std::string(e.what()), inTake ? "take" : "make");
        }
        if (inTake) {
            // Pieces 0 to 19 are counted and piece 20 throws before its increment. When making
            // fails instead, fewer may have been taken, so only the upper limit holds for both.
            EXPECT_EQ(taken, 20u);
        }
        EXPECT_LE(taken, 20u);
        // 4 and 3 are the slots and helpers passed above, so at most 27 of the 10000 pieces may
        // have been made.
        EXPECT_LT(made.load(), 20u + 4 + 3 + 1) << "pieces went on being made";
    }
}

// Whatever the point at which starting threads fails, the work is done, by the caller if need be.
TEST(HelperThreads, AStartThatFailsLeavesTheWorkToTheCaller) {
    for (StartFault fault : {StartFault::kNoThread, StartFault::kNoMemory}) {
        for (int startsLeft : {0, 1}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(fault)) + " after " + std::to_string(startsLeft));
            {
                // Each scope sets the fault anew, since the starts allowed by the previous one are
                // used up.
                ScopedStartFault refuse(fault, startsLeft);
                CHelperThreads threads;
                EXPECT_EQ(threads.Start(3, [](unsigned) {}), static_cast<unsigned>(startsLeft));
            }
            {
                ScopedStartFault refuse(fault, startsLeft);
                std::vector<std::atomic<int>> runs(100);
                RunPieces(runs.size(), 3, [&](size_t k) { ++runs[k]; });
                for (auto& r : runs) ASSERT_EQ(r.load(), 1);
            }
            {
                ScopedStartFault refuse(fault, startsLeft);
                std::vector<size_t> order;
                RunPiecesInOrder(100, 3, 4, [](size_t, size_t) {}, [&](size_t k, size_t) { order.push_back(k); });
                ASSERT_EQ(order.size(), 100u);
                for (size_t k = 0; k < order.size(); ++k) ASSERT_EQ(order[k], k);
            }

            // Threaded interning of hits.
            std::vector<std::string> addresses;
            for (int n = 0; n < 250; ++n) addresses.push_back("10.0." + std::to_string(n) + ".1");
            CStatArray plain, batched;
            {
                ScopedStartFault refuse(fault, startsLeft);
                CHitBatches batches(batched, true, 3000);
                // 30 batches of 100 make the 3000 hits announced above. Each of the 250 addresses
                // comes up 12 times: hit 260, from batch 2, repeats address 10.
                for (int b = 0; b < 30; ++b) {
                    CHitBatches::Batch& batch = batches.Next();
                    for (int i = 0; i < 100; ++i) {
                        const int n = b * 100 + i;
                        batch.push_back(n, addresses[n % 250], "/p", "", "agent");
                        plain.Append(n, addresses[n % 250], "/p", "", "agent");
                    }
                    batches.Submit();
                }
                batches.Finish();
            }
            EXPECT_TRUE(batched == plain);
        }
    }
}

TEST(HelperThreads, HitLinesAreBuiltWhenNoHelperStarts) {
    CStatArray hits;
    for (int i = 0; i < 200000; ++i)
        hits.Append(1700000000 + i, "192.0.2." + std::to_string(i % 200), "/index.html", "", "agent");
    CHitLines expected;
    ASSERT_TRUE(expected.Build(hits, 0, 2000000000));
    for (StartFault fault : {StartFault::kNoThread, StartFault::kNoMemory}) {
        // One start succeeds and the following ones fail. The expected lines were built before any
        // fault was set.
        ScopedStartFault refuse(fault, 1);
        CHitLines lines;
        ASSERT_TRUE(lines.Build(hits, 0, 2000000000));
        ASSERT_EQ(lines.GetCount(), expected.GetCount());
        for (size_t i = 0; i < lines.GetCount(); ++i)
            ASSERT_STREQ(lines.GetLines()[i], expected.GetLines()[i]);
    }
}

}  // namespace
