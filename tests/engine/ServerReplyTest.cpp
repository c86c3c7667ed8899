// The reply reader shared by the FTP and SMTP clients, and the decimal reader under it.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "Decimal.h"
#include "ServerReply.h"

// Both tests walk a table of inputs with their expected results. The first feeds each case's lines
// to one CServerReply until TakeLine reports the reply whole, then compares code and class; the
// second checks ParseDecimal's return value and its output argument together.
TEST(ServerReply, LinesEndRepliesAsTheProtocolsFrameThem) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        // Counts the closing line too, so it is one more than that line's index.
        size_t ends;  // lines taken when the reply is whole
        int code, cls;
    };
    const Case cases[] = {
        {"one line", {"220 ready"}, 1, 220, 2},
        {"several lines, ended by the same code and a blank",
         {"220-Welcome", "220x still going", "221 other code", " 220 indented", "220 ready"}, 5, 220, 2},
        {"SMTP continuation lines", {"250-hello", "250-SIZE 1000", "250 HELP"}, 3, 250, 2},
        {"a failure of several lines", {"550-no", "550 such file"}, 2, 550, 5},
        {"no code", {"hello there"}, 1, 0, 0},
        {"empty line: no answer, whatever came before", {""}, 1, 0, 0},
        {"a first digit only", {"2 ok"}, 1, 0, 2},
        {"a code out of range", {"999 odd"}, 1, 0, 9},
        {"a hyphen after no code", {"ab1-x"}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        CServerReply reply;
        // Leaves class 2 behind, so the cases that expect class 0 prove that a new line replaces
        // the old class.
        reply.TakeLine("230 an earlier reply");
        reply.ClearAnswer();
        EXPECT_EQ(reply.Code(), 0) << c.name;
        size_t taken = 0;
        // The closing line ends the loop uncounted: the three "250" lines leave taken at 2, and
        // ends is 3. If no line closed the reply, taken + 1 would exceed ends.
        while (taken < c.lines.size() && !reply.TakeLine(c.lines[taken])) {
            ++taken;
            EXPECT_EQ(reply.Code(), 0) << c.name << ": no code before the reply is whole";
        }
        EXPECT_EQ(taken + 1, c.ends) << c.name;
        EXPECT_TRUE(reply.Answered()) << c.name;
        EXPECT_EQ(reply.Code(), c.code) << c.name;
        EXPECT_EQ(reply.Class(), c.cls) << c.name;
        // A new command: no code until its reply, the class of the last line stays.
        reply.ClearAnswer();
        EXPECT_EQ(reply.Code(), 0) << c.name;
        EXPECT_EQ(reply.Class(), c.cls) << c.name;
    }
}

TEST(ParseDecimal, AllDigitsNonEmptyAndNoOverflow) {
    const uint64_t max = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* text;
        bool ok;
        uint64_t value;
    };
    // The largest value and the two overflowing ones all have 20 digits, so length alone cannot
    // tell them apart.
    const Case cases[] = {
        {"0", true, 0},          {"007", true, 7},   {"18446744073709551615", true, max},
        {"18446744073709551616", false, 0}, {"99999999999999999999", false, 0},
        {"", false, 0},          {"12a", false, 0},  {" 1", false, 0},
        {"1 ", false, 0},        {"+1", false, 0},   {"-1", false, 0},
    };
    for (const Case& c : cases) {
        // A rejected text must leave the caller's variable untouched, hence a start value that no
        // case parses to.
        uint64_t value = 42;
        EXPECT_EQ(ParseDecimal(c.text, value), c.ok) << c.text;
        EXPECT_EQ(value, c.ok ? c.value : 42u) << c.text;
    }
}
