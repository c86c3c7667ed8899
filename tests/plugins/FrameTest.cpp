/*
 * Checks the helpers that stand between a report body and the host: option lookup, the blocks that
 * carry result text, progress messages and the mapping of exceptions to text. Small bodies defined
 * here run through RunPreparer, which gives back a return code and a block that the test must
 * free. Progress travels through the window registered with SetProgressWindow, and a recorder
 * behind it keeps the messages in order. That registration outlasts a single call, so the fixture
 * clears it after each test.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ReportFrame.h"

using namespace kpv;

namespace {

struct OptionCase {
    const char* options;
    const char* name;
    BOOL expected;
};

TEST(IsOptionSelected, Table) {
    // A selected name counts only with its closing semicolon, so "Monthly Graph" alone is not
    // selected. Case is ignored, and a null or empty option string selects nothing.
    const OptionCase cases[] = {
        {"Hourly Graph;", "HOURLY GRAPH", TRUE},
        {"Daily Graph;", "Graph", TRUE},  // plain substring test: a tail of a selected name counts
        {"Monthly Graph", "Monthly Graph", FALSE},
        {"Top 10 Countries;All Countries;", "All Countries", TRUE},
        {"Top 10 Countries;All Countries;", "Top 30 Countries", FALSE},
        {"", "Ascending", FALSE},
        {nullptr, "Ascending", FALSE},
        {"First 10 Only;Ascending;", "ascending", TRUE},
    };
    for (const OptionCase& c : cases)
        EXPECT_EQ(IsOptionSelected(c.options, c.name), c.expected)
            << (c.options ? c.options : "(null)") << " / " << c.name;
}

TEST(AllocGlobalString, HoldsTextAndNulExactly) {
    HGLOBAL h = AllocGlobalString("abc");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(static_cast<const char*>(h), "abc");
    // The result is released with std::free, so AllocGlobalString must hand out blocks that the C
    // allocator can take back.
    std::free(h);
    h = AllocGlobalString("");
    ASSERT_NE(h, nullptr);
    EXPECT_STREQ(static_cast<const char*>(h), "");
    std::free(h);
}

// Sized once or grown piece by piece past the huge-page size, the text's own block becomes the result:
// exactly the text and its NUL, replacing (and freeing) the block stored before.
TEST(ReportText, ItsBlockBecomesTheResult) {
    // 0 makes the text grow as it is filled. 8 << 20 is 8 MiB, more than the 5 MiB written below,
    // so that round has its room from the start.
    for (const size_t reserve : {size_t{0}, size_t{8} << 20}) {
        CReportText text;
        text.Reserve(reserve);
        std::string expected;
        for (int i = 0; expected.size() < (size_t{5} << 20); ++i) {
            // Pieces differ in length and ending: 0 gives "0<TR>\n", 1 gives "1," and 7 gives
            // "7<TR>\n".
            const std::string piece = std::to_string(i) + (i % 7 != 0 ? "," : "<TR>\n");
            text += piece;
            expected += piece;
        }
        EXPECT_EQ(text.View(), expected);
        // The slot already holds a block, so StoreResult has to replace it rather than fill an
        // empty slot.
        HGLOBAL out = AllocGlobalString("before");
        StoreResult(&out, text);
        ASSERT_NE(out, nullptr);
        // strlen shows that the NUL sits right after the text and that none lies inside it; the
        // memcmp below could not tell either.
        EXPECT_EQ(std::strlen(static_cast<const char*>(out)), expected.size());
        EXPECT_EQ(std::memcmp(out, expected.data(), expected.size()), 0);
        // The text has given its block away and must be empty, or two owners would hold the same
        // memory.
        EXPECT_EQ(text.Size(), 0u);
        std::free(out);
    }
    // An empty text must still give a block holding just the NUL, never a null result.
    CReportText empty;
    HGLOBAL out = nullptr;
    StoreResult(&out, empty);
    ASSERT_NE(out, nullptr);
    EXPECT_STREQ(static_cast<const char*>(out), "");
    std::free(out);
}

// The host's side of the progress window: records every message and answers QUERYCANCEL.
struct ProgressRecorder {
    std::vector<std::pair<unsigned, uintptr_t>> messages;
    // The default of -1 matches no query, since the count starts at 0, so nothing is cancelled
    // unless a test asks for it.
    int cancelAtQuery = -1;  // answer nonzero to this QUERYCANCEL (0-based)
    int queries = 0;
    // Holds the recorder's own address, so a copied or moved recorder would still report to the
    // first one.
    ProgressWindow wnd{this, &ProgressRecorder::Send};

    static intptr_t Send(void* ctx, unsigned msg, uintptr_t wParam, intptr_t) {
        auto* self = static_cast<ProgressRecorder*>(ctx);
        self->messages.emplace_back(msg, wParam);
        // The old count is compared and then raised, so cancelAtQuery = 1 cancels at the second
        // query. The message was recorded above, so the cancelled query is in the list too.
        if (msg == WM_PROGRESS_QUERYCANCEL) return self->queries++ == self->cancelAtQuery ? 1 : 0;
        return 0;
    }
};

// A body like the ones with progress: one step per hit, "Cancelled by user" on cancel.
int ThreeStepBody(CFlpGrf*, HGLOBAL* out, const char*, const char**, const char*, const SYSTEMTIME*,
                  const SYSTEMTIME*) {
    CReportProgress progress;
    *out = nullptr;
    for (size_t k = 0; k < 3; ++k) {
        // Each step sends its position as a whole percentage and then asks about cancelling: k =
        // 0, 1, 2 of 3 gives 0, 33, 66. A nonzero answer makes Step return true.
        if (progress.Step(k, 3)) {
            StoreResult(out, "Cancelled by user");
            return 0;
        }
    }
    StoreResult(out, "done");
    return 1;
}

std::string TakeText(HGLOBAL h) {
    // Copies the text before the block is freed. A null block reads as empty text, and free
    // accepts null.
    std::string s = h ? static_cast<const char*>(h) : "";
    std::free(h);
    return s;
}

class ProgressTest : public ::testing::Test {
protected:
    // The registered window lives inside rec. TearDown runs before the fixture is destroyed, so no
    // later report can reach a dead recorder.
    void TearDown() override { SetProgressWindow(nullptr); }
    ProgressRecorder rec;
};

TEST_F(ProgressTest, ThreeStepReportSendsTheExactSequence) {
    SetProgressWindow(&rec.wnd);
    HGLOBAL out = nullptr;
    EXPECT_EQ(RunPreparer(&ThreeStepBody, nullptr, &out, "s", nullptr, "", nullptr, nullptr), 1);
    EXPECT_EQ(TakeText(out), "done");
    const std::vector<std::pair<unsigned, uintptr_t>> expected = {
        {WM_PROGRESS_SHOW, 0},        {WM_PROGRESS_QUERYCANCEL, 0}, {WM_PROGRESS_SETPOS, 0},
        {WM_PROGRESS_QUERYCANCEL, 0}, {WM_PROGRESS_SETPOS, 33},     {WM_PROGRESS_QUERYCANCEL, 0},
        {WM_PROGRESS_SETPOS, 66},     {WM_PROGRESS_QUERYCANCEL, 0}, {WM_PROGRESS_HIDE, 0},
    };
    EXPECT_EQ(rec.messages, expected);
}

TEST_F(ProgressTest, CancelAtStepZeroStillHides) {
    rec.cancelAtQuery = 1;  // the first answer (after SHOW) is ignored; the one after SETPOS 0 cancels
    SetProgressWindow(&rec.wnd);
    HGLOBAL out = nullptr;
    EXPECT_EQ(RunPreparer(&ThreeStepBody, nullptr, &out, "s", nullptr, "", nullptr, nullptr), 0);
    EXPECT_EQ(TakeText(out), "Cancelled by user");
    const std::vector<std::pair<unsigned, uintptr_t>> expected = {
        {WM_PROGRESS_SHOW, 0},        {WM_PROGRESS_QUERYCANCEL, 0}, {WM_PROGRESS_SETPOS, 0},
        {WM_PROGRESS_QUERYCANCEL, 0}, {WM_PROGRESS_HIDE, 0},
    };
    EXPECT_EQ(rec.messages, expected);
}

TEST_F(ProgressTest, WithoutWindowNothingIsSentAndNothingCancels) {
    // Registers a window first, so the test shows that null really removes it and not just that
    // none was set.
    SetProgressWindow(&rec.wnd);
    SetProgressWindow(nullptr);
    HGLOBAL out = nullptr;
    EXPECT_EQ(RunPreparer(&ThreeStepBody, nullptr, &out, "s", nullptr, "", nullptr, nullptr), 1);
    TakeText(out);
    EXPECT_TRUE(rec.messages.empty());
}

// Bodies that fail in the ways the wrapper maps, each after showing progress.
template <typename Throw>
int ThrowingBody(CFlpGrf*, HGLOBAL* out, const char*, const char**, const char*, const SYSTEMTIME*,
                 const SYSTEMTIME*) {
    // Still alive when the exception leaves the body, so the progress display is open at that
    // moment.
    CReportProgress progress;
    StoreResult(out, "partial");  // must not leak or survive
    Throw{}();
    return 1;
}

struct ThrowLongByValue {
    // 600 characters exceed what the wrapper keeps; the expected result is the first 511.
    void operator()() { throw CSimpleException(std::string(600, 'x')); }
};
struct ThrowPointer {
    // A handler for the class by value or reference does not match a thrown pointer, so the
    // wrapper needs one for this form as well.
    void operator()() { throw new CSimpleException("Disk full."); }
};
struct ThrowMemory {
    void operator()() { throw CMemoryException(); }
};
struct ThrowBadAlloc {
    void operator()() { throw std::bad_alloc(); }
};
struct ThrowInt {
    void operator()() { throw 42; }
};
struct ThrowRuntime {
    // The text "boom" is not passed on: a standard exception other than bad_alloc gives the same
    // general text as a thrown int.
    void operator()() { throw std::runtime_error("boom"); }
};

TEST_F(ProgressTest, ExceptionsBecomeTheResultTextAndHideProgress) {
    struct Case {
        ReportBody body;
        std::string expected;
    };
    const Case cases[] = {
        {&ThrowingBody<ThrowLongByValue>, std::string(511, 'x')},
        {&ThrowingBody<ThrowPointer>, "Disk full."},
        {&ThrowingBody<ThrowMemory>, "Out of memory."},
        {&ThrowingBody<ThrowBadAlloc>, "Out of memory."},
        {&ThrowingBody<ThrowInt>, "C++ General Exception"},
        {&ThrowingBody<ThrowRuntime>, "C++ General Exception"},
    };
    SetProgressWindow(&rec.wnd);
    for (const Case& c : cases) {
        // The recorder is shared by the cases. Without clearing, the HIDE of the case before could
        // satisfy the check on the last message.
        rec.messages.clear();
        HGLOBAL out = nullptr;
        EXPECT_EQ(RunPreparer(c.body, nullptr, &out, "s", nullptr, "", nullptr, nullptr), 0);
        EXPECT_EQ(TakeText(out), c.expected);
        ASSERT_FALSE(rec.messages.empty());
        EXPECT_EQ(rec.messages.back().first, static_cast<unsigned>(WM_PROGRESS_HIDE));
    }
}

}  // namespace
