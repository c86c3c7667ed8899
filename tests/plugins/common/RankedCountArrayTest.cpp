/*
 * Checks the path from counting texts to an HTML table: a map counts exact texts, an array takes
 * its entries and ranks them by count, and a writer emits a title row and the leading rows. The
 * table can go into a string or into a buffer sized beforehand, and both must give the same bytes.
 * Texts may be copied or only viewed, so some tests compare addresses as well as content.
 */
#include <gtest/gtest.h>

#include "RankedCountArray.h"

using namespace kpv;

namespace {
// Searches on from one character past each match, so overlapping matches would be counted too.
int CountOf(const std::string& s, const std::string& what) {
    int n = 0;
    for (size_t p = s.find(what); p != std::string::npos; p = s.find(what, p + 1)) ++n;
    return n;
}
}  // namespace

TEST(RankedCountArray, CountsExactTextsAndRanksLargestFirst) {
    CTextCountMap map;
    // Case matters here, unlike in the key list: "b" gets 2 and "B" a separate 1.
    for (const char* t : {"b", "a", "B", "a", "c", "a", "b"}) IncrementCount(map, t);
    EXPECT_EQ(map.Lookup("a"), 3);
    EXPECT_EQ(map.Lookup("B"), 1);
    EXPECT_EQ(map.Lookup("x"), 0);
    // The array starts in first-seen order b, a, B, c; the sort must keep that order among equal
    // counts.
    CRankedCountArray ranked(map);
    ranked.SortByCount();
    ASSERT_EQ(ranked.GetSize(), 4u);
    EXPECT_EQ(ranked[0].text, "a");
    EXPECT_EQ(ranked[1].text, "b");
    EXPECT_EQ(ranked[2].text, "B");  // equal counts keep first-seen order
    EXPECT_EQ(ranked[3].text, "c");
    // Counts compare as unsigned.
    EXPECT_EQ(CompareCountsDescending({"x", -1}, {"y", 5}), -1);
    // Equal counts compare as 0 whatever their texts, which leaves ties to the sort. In the line
    // above, -1 read as unsigned is 4294967295 and so ranks ahead of 5.
    EXPECT_EQ(CompareCountsDescending({"x", 5}, {"y", 5}), 0);
}

TEST(RankedCountArray, TableHoldsTheFirstRowsUpToTheLimit) {
    CTextCountMap map;
    // Text "t" + i is counted i times, so no two counts are equal and t50 must rank first.
    for (int i = 1; i <= 50; ++i)
        for (int k = 0; k < i; ++k) {
            std::string text = "t";  // appended: GCC's -O3 takes "t" + ... for an overlapping copy
            text += std::to_string(i);
            IncrementCount(map, text);
        }
    CRankedCountArray ranked(map);
    ranked.SortByCount();

    struct Case {
        unsigned limit;
        int rows;
    } cases[] = {{0, 0}, {30, 30}, {999999, 50}};
    for (const Case& c : cases) {
        std::string html;
        WriteRankedTable(html, "Top <Pages>", c.limit, ranked);
        // Data rows alternate between these two colours and the title row has a third, so the sum
        // counts data rows only.
        EXPECT_EQ(CountOf(html, "<TR BGCOLOR=\"#FFFFFF\">") + CountOf(html, "<TR BGCOLOR=\"#FFFFF0\">"),
                  c.rows)
            << c.limit;
        EXPECT_NE(html.find("<B>Top &lt;Pages&gt;</B>"), std::string::npos);
        EXPECT_TRUE(html.ends_with("</TABLE>\n\n<br><br>\n"));
    }
    std::string html;
    WriteRankedTable(html, "T", 2, ranked);
    EXPECT_EQ(html,
              "<TABLE cellSpacing=1 cellPadding=1 width=\"75%\" border=1>"
              "<TR  BGCOLOR=\"#004080\" ><TD ALIGN=\"CENTER\"COLSPAN=2> <FONT FACE=\"MS Sans Serif\" "
              "COLOR=\"#FFFFFF\"><SPAN STYLE=\"FONT-SIZE: 10pt\"><B>T</B></SPAN></FONT></TD></TR>\n"
              "<TR BGCOLOR=\"#FFFFFF\"><TD ALIGN=\"LEFT\"> <FONT FACE=\"Arial\" COLOR=\"#000000\"><SPAN "
              "STYLE=\"font-size: 8pt\">&nbsp;t50&nbsp;</SPAN></FONT></TD><TD ALIGN=\"Right\"> <FONT "
              "FACE=\"Arial\" COLOR=\"#000000\"><SPAN STYLE=\"font-size: "
              "8pt\">&nbsp;50&nbsp;</SPAN></FONT></TD></TR>"
              "<TR BGCOLOR=\"#FFFFF0\"><TD ALIGN=\"LEFT\"> <FONT FACE=\"Arial\" COLOR=\"#000000\"><SPAN "
              "STYLE=\"font-size: 8pt\">&nbsp;t49&nbsp;</SPAN></FONT></TD><TD ALIGN=\"Right\"> <FONT "
              "FACE=\"Arial\" COLOR=\"#000000\"><SPAN STYLE=\"font-size: "
              "8pt\">&nbsp;49&nbsp;</SPAN></FONT></TD></TR>"
              "</TABLE>\n\n<br><br>\n");
}

TEST(RankedCountArray, EmptyMapGivesTitleOnly) {
    CTextCountMap map;
    CRankedCountArray ranked(map);
    ranked.SortByCount();
    std::string html;
    WriteRankedTable(html, "Search Engines", 10, ranked);
    // The one row is the title; an empty ranking adds no placeholder row.
    EXPECT_EQ(CountOf(html, "<TR"), 1);
    EXPECT_TRUE(html.ends_with("</TABLE>\n\n<br><br>\n"));
}

// A report text sized by RankedTableBytes holds the table without growing, texts full of escaped
// characters and long counts included, and is byte for byte the string form.
TEST(RankedCountArray, TableWrittenIntoSizedTextMatchesString) {
    CTextCountMap map;
    const std::string heavy(300, '"');
    for (int i = 0; i < 40; ++i)
        IncrementCount(map, i % 2 ? heavy + std::to_string(i) : "<&>" + std::to_string(i));
    CRankedCountArray ranked(map);
    // Ranks first, so its ten-digit count is in the table at limit 10 as well as without a limit.
    ranked.Add("x", 2000000000);
    ranked.SortByCount();
    for (const unsigned limit : {0u, 10u, 999999u}) {
        std::string expected;
        WriteRankedTable(expected, "All \"Pages\"", limit, ranked);
        const size_t room = RankedTableBytes(limit, ranked);
        // The size is an upper bound: it may be too large, but never too small.
        EXPECT_GE(room, expected.size()) << limit;
        CReportText text;
        text.Reserve(room);
        // Taken after reserving and before writing; if the address is the same afterwards, the
        // buffer was never reallocated.
        const char* block = text.View().data();
        WriteRankedTable(text, "All \"Pages\"", limit, ranked);
        EXPECT_EQ(text.View(), expected) << limit;
        EXPECT_EQ(text.View().data(), block) << "the text moved: " << limit;
    }
}

// A key counted as a lasting text views it, and the same text counted again (copied or not) is the
// same key, in first-counted order.
TEST(RankedCountArray, LastingKeysAreViewedAndShareTheirEntry) {
    const std::string page = "/a";
    CTextCountMap map;
    // With true the map keeps a view of page instead of a copy, so page must outlive both the map
    // and the array.
    map.Increment(page, true);
    IncrementCount(map, "/b");
    // Equal content finds the first entry, which goes on viewing page and not this temporary.
    IncrementCount(map, std::string("/a"));
    map.Increment("/b", true);
    ASSERT_EQ(map.GetCount(), 2u);
    EXPECT_EQ(map.TextAt(0).data(), page.data());
    EXPECT_EQ(map.Lookup("/a"), 2);
    EXPECT_EQ(map.Lookup("/b"), 2);
    CRankedCountArray ranked(std::move(map));
    // Appends without looking for an equal text, so "/a" is now listed twice.
    ranked.AddLasting(page, 1);
    ASSERT_EQ(ranked.GetSize(), 3u);
    EXPECT_EQ(ranked[0].text, "/a");
    EXPECT_EQ(ranked[1].text, "/b");
    EXPECT_EQ(ranked[2].text.data(), page.data());
}
