/*
 * Pins down the small helpers for splitting lists, showing message boxes, checking files,
 * replacing markers and lowering case. Most tests feed a table of inputs to one helper and compare
 * the results. The box test swaps in a recording notifier for its scope, so nothing waits for a
 * user and the caption, text and type of each box can be read afterwards.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "AsciiCase.h"
#include "AtomicFile.h"
#include "MessageHelpers.h"
#include "Notifier.h"
#include "TestDirs.h"

namespace {
struct TokenCase {
    const char* source;
    std::vector<std::string> items;
};

TEST(GetToken, SplitsDelimitedLists) {
    const TokenCase cases[] = {
        {"a;b;c", {"a", "b", "c"}}, {"a;;b", {"a", "", "b"}}, {"a;", {"a"}},    {"", {}}, {";", {""}},
        {" a ; b", {" a ", " b"}},  {";x", {"", "x"}},        {"abc", {"abc"}},
    };
    // GetToken takes items off the front of source until nothing is left. A delimiter ends an item
    // rather than starting another, so "a;" gives one item and ";" gives one empty item, while ""
    // gives none.
    for (const TokenCase& c : cases) {
        // For an empty source the loop body does not run, so "junk" shows that the failing call
        // itself clears item.
        std::string source = c.source, item = "junk";
        std::vector<std::string> got;
        while (GetToken(source, item, ';')) got.push_back(item);
        EXPECT_EQ(got, c.items) << c.source;
        EXPECT_EQ(item, "");
        EXPECT_EQ(source, "");
    }
}

TEST(MessageHelpers, ExceptionAndErrorBoxes) {
    CRecordingNotifier boxes;
    CScopedNotifier scope(&boxes);
    // The one queued answer goes to the first box; the second finds the queue empty and gets IDOK.
    boxes.answers.push_back(IDCANCEL);
    EXPECT_EQ(ShowExceptionMessage("Connection test", std::runtime_error("Connection refused")), IDCANCEL);
    EXPECT_EQ(ShowExceptionMessage("Long", std::string(600, 'x')), IDOK);
    ShowLastErrorMessage(0);
    ShowLastErrorMessage(ENOENT);
    ShowLastErrorMessage(98765);
    // Five calls but four boxes: error number 0 shows nothing.
    ASSERT_EQ(boxes.boxes.size(), 4u);
    EXPECT_EQ(boxes.boxes[0].caption, "Connection test");
    EXPECT_EQ(boxes.boxes[0].text, "Connection refused");
    EXPECT_EQ(boxes.boxes[0].type, MB_OK);
    // The 600 characters are cut to 512.
    EXPECT_EQ(boxes.boxes[1].text.size(), 512u);
    EXPECT_EQ(boxes.boxes[2].caption, "Error");
    EXPECT_EQ(boxes.boxes[2].text, "No such file or directory");
    EXPECT_EQ(boxes.boxes[2].type, MB_OK | MB_ICONINFORMATION);
    EXPECT_NE(boxes.boxes[3].text.find("98765"), std::string::npos);
}

TEST(MessageHelpers, FileExists) {
    TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "a.html", "x"));
    EXPECT_TRUE(FileExists((dir / "a.html").c_str()));
    EXPECT_FALSE(FileExists((dir / "b.html").c_str()));
    EXPECT_FALSE(FileExists(dir.path().c_str()));
    EXPECT_FALSE(FileExists(""));
    EXPECT_FALSE(FileExists(nullptr));
}

TEST(MessageHelpers, FileExistsIsFalseForAFileThatCannotBeRead) {
    // Permission bits do not stop root from reading, so the check below would fail there.
    if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
    TempDir dir;
    ASSERT_TRUE(WriteFileAtomic(dir / "a.html", "x"));
    chmod((dir / "a.html").c_str(), 0);
    EXPECT_FALSE(FileExists((dir / "a.html").c_str()));
}

// Templates hold several markers, and a filled value may itself contain one.
TEST(MessageHelpers, ReplaceAllIsOnePass) {
    struct Case {
        std::string text, from, to, expected;
    };
    // Replaced text is not searched again, or "[%T%]" would grow without end. Matches are taken
    // from the left without overlap: in "aaa" the first two letters become "b" and the single "a"
    // left over stays, giving "ba". An empty search text changes nothing.
    for (const Case& c : std::vector<Case>{{"%URL%/a/%URL%", "%URL%", "x.test", "x.test/a/x.test"},
                                           {"[%T%]", "[%T%]", "[%T%][%T%]", "[%T%][%T%]"},
                                           {"aaa", "aa", "b", "ba"},
                                           {"none", "%X%", "y", "none"},
                                           {"keep", "", "y", "keep"}}) {
        std::string text = c.text;
        ReplaceAll(text, c.from, c.to);
        EXPECT_EQ(text, c.expected) << c.text;
    }
    EXPECT_EQ(AsciiLower("Index.SDF"), "index.sdf");
    // Only ASCII letters have a case, whatever the locale.
    EXPECT_EQ(AsciiLower("\xC9T\xC9 \xC0Z"), "\xC9t\xC9 \xC0z");
}
}  // namespace
