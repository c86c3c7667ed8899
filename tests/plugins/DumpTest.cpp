/*
 * Loads the built KPVDump.so and drives it as the host does. The fixture opens the module for each
 * test and stops there if its entry points are incomplete. The tests then check its fixed
 * description and the text that Run hands back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PluginModule.h"

namespace {

class DumpTest : public ::testing::Test {
protected:
    PluginModule module{"KPVDump.so"};
    void SetUp() override { ASSERT_TRUE(module.Complete()); }
};

TEST_F(DumpTest, DescribesItself) {
    EXPECT_STREQ(module.getPluginName(), "Debug Log Contents");
    EXPECT_STREQ(module.getOptions(), "");
    EXPECT_EQ(module.setProgressWnd, nullptr);
    int w = 1, h = 1;
    module.getSize("anything;", &w, &h);
    EXPECT_EQ(w, 1);
    EXPECT_EQ(h, 1);
}

// Escaped, and bytes that are not UTF-8 written as their Windows-1252 characters.
TEST_F(DumpTest, WritesEachLineEscapedWithABreak) {
    // The last line is split after \xfc because a hex escape takes in any hex digits that follow,
    // here the d and e of "der". The lone byte FC must come out as C3 BC, while the valid pair C3
    // A9 stays as it is.
    const char* lines[] = {"2004-10-20 00:17:57|10.0.0.1|/index.html||Mozilla/4.0 <compatible> & \"x\"",
                           "2004-10-20 00:18:00|10.0.0.2|/a?x=1&y=2|http://r/|",
                           "2004-10-20 00:19:00|10.0.0.3|/b||",
                           "2004-10-20 00:20:00|10.0.0.4|/c||Br\xfc"
                           "der \xc3\xa9",
                           nullptr};
    std::string text;
    EXPECT_EQ(module.Run(nullptr, lines, "ignored;", text), 1);
    EXPECT_EQ(
        text,
        "2004-10-20 00:17:57|10.0.0.1|/index.html||Mozilla/4.0 &lt;compatible&gt; &amp; &quot;x&quot;<BR>\n"
        "2004-10-20 00:18:00|10.0.0.2|/a?x=1&amp;y=2|http://r/|<BR>\n"
        "2004-10-20 00:19:00|10.0.0.3|/b||<BR>\n"
        "2004-10-20 00:20:00|10.0.0.4|/c||Br\xc3\xbc"
        "der \xc3\xa9<BR>\n");
}

TEST_F(DumpTest, NoLinesGiveAnEmptyReport) {
    const char* lines[] = {nullptr};
    // Starts non-empty so that the check sees Run replace the old text.
    std::string text = "x";
    EXPECT_EQ(module.Run(nullptr, lines, "", text), 1);
    EXPECT_EQ(text, "");
}

}  // namespace
