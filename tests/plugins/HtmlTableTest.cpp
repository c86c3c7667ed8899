#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "HtmlTable.h"

using namespace kpv;

namespace {

TEST(HtmlEscape, EscapesEachSpecialCharacterOnItsOwn) {
    EXPECT_EQ(HtmlEscape("a=1&b=2"), "a=1&amp;b=2");
    EXPECT_EQ(HtmlEscape("<script>\"x\"</script>"), "&lt;script&gt;&quot;x&quot;&lt;/script&gt;");
    EXPECT_EQ(HtmlEscape("&amp;"), "&amp;amp;");
    EXPECT_EQ(HtmlEscape("caf\xc3\xa9 'q'"), "caf\xc3\xa9 'q'");
    EXPECT_EQ(HtmlEscape(""), "");
}

// Pages declare UTF-8: valid UTF-8 stays, every other byte becomes the Windows-1252 character it
// spells, and the text around it (an ASCII run past the eight-byte steps, escapes) stays in place.
TEST(HtmlEscape, BytesThatAreNotUtf8BecomeWindows1252Characters) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"M\xfcller", "M\xc3\xbcller"},                                                        // Latin-1 ü
        {"Mozilla/5.0 (Windows; \x80 \x9f)", "Mozilla/5.0 (Windows; \xe2\x82\xac \xc5\xb8)"},  // € Ÿ
        {"\x81\x8d\x8f\x90\x9d", "\xc2\x81\xc2\x8d\xc2\x8f\xc2\x90\xc2\x9d"},  // unassigned: C1 controls
        {"\xe2\x82\xac \xf0\x9f\x98\x80 \xc3\xa9", "\xe2\x82\xac \xf0\x9f\x98\x80 \xc3\xa9"},  // valid, kept
        {"\xc3x", "\xc3\x83x"},                            // lead byte without its continuation
        {"\xe2\x82", "\xc3\xa2\xe2\x80\x9a"},              // sequence cut at the end
        {"\xc0\xaf", "\xc3\x80\xc2\xaf"},                  // overlong "/"
        {"\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac"},  // surrogate
        {"\xf4\x90\x80\x80", "\xc3\xb4\xc2\x90\xe2\x82\xac\xe2\x82\xac"},  // beyond U+10FFFF
        {"0123456789abcdef<\xff>&\"", "0123456789abcdef&lt;\xc3\xbf&gt;&amp;&quot;"},
    };
    for (const Case& c : cases) {
        const std::string out = HtmlEscape(c.in);
        EXPECT_EQ(out, c.out) << c.in;
        if (out.find('&') == std::string::npos) {
            EXPECT_EQ(HtmlEscape(out), out) << "valid UTF-8 is copied";
        }
        EXPECT_EQ(HtmlEscapedSize(c.in), out.size()) << c.in;
    }
}

// Reports are sized from HtmlEscapedSize before they are written.
TEST(HtmlEscape, SizeIsTheLengthOfTheEscapedText) {
    for (const char* text : {"", "plain", "&", "<>", "\"", "a&b<c>d\"e", "&&&&", "caf\xc3\xa9", "caf\xe9",
                             "long plain text <b>"})
        EXPECT_EQ(HtmlEscapedSize(text), HtmlEscape(text).size()) << text;
}

TEST(HtmlTable, TitleRowsAndCellsAreExact) {
    std::string r;
    BeginTable(r, 2);
    AddTableTitle("General <Statistics>", r);
    BeginTableRow(r, 0);
    AddTableCell(r, "LEFT", "Mozilla <4.0> & co");
    AddTableNumberCell(r, "Right", -3);
    EndTableRow(r);
    BeginTableRow(r, 1);
    AddTableCell(r, "LEFT", "");
    AddTableNumberCell(r, "RIGHT", 0);
    EndTableRow(r);
    BeginTableRow(r, 2);
    AddTableMarkupCell(r, "CENTER", "<A HREF=\"x\">x</A>");
    EndTableRow(r);
    EndTable(r);

    const std::string cellOpen =
        "\"> <FONT FACE=\"Arial\" COLOR=\"#000000\"><SPAN STYLE=\"font-size: 8pt\">&nbsp;";
    const std::string cellClose = "&nbsp;</SPAN></FONT></TD>";
    const std::string expected =
        "<TABLE cellSpacing=1 cellPadding=1 width=\"75%\" border=1>"
        "<TR  BGCOLOR=\"#004080\" ><TD ALIGN=\"CENTER\"COLSPAN=2> <FONT FACE=\"MS Sans Serif\" "
        "COLOR=\"#FFFFFF\"><SPAN STYLE=\"FONT-SIZE: 10pt\"><B>General "
        "&lt;Statistics&gt;</B></SPAN></FONT></TD></TR>\n"
        "<TR BGCOLOR=\"#FFFFFF\">"
        "<TD ALIGN=\"LEFT" +
        cellOpen + "Mozilla &lt;4.0&gt; &amp; co" + cellClose + "<TD ALIGN=\"Right" + cellOpen + "-3" +
        cellClose + "</TR>" +
        "<TR BGCOLOR=\"#FFFFF0\">"
        "<TD ALIGN=\"LEFT" +
        cellOpen + cellClose + "<TD ALIGN=\"RIGHT" + cellOpen + "0" + cellClose + "</TR>" +
        "<TR BGCOLOR=\"#FFFFFF\">"
        "<TD ALIGN=\"CENTER" +
        cellOpen + "<A HREF=\"x\">x</A>" + cellClose + "</TR>" + "</TABLE>\n";
    EXPECT_EQ(r, expected);
}

// A report written into its result block gets the same markup as one written into a string.
TEST(HtmlTable, ReportTextTablesMatchStringTables) {
    std::string s;
    CReportText t;
    const auto both = [&](auto write) {
        write(s);
        write(t);
    };
    both([](auto& r) { BeginTable(r, 3); });
    both([](auto& r) { AddTableTitle("A & \"B\"", r); });
    const int numbers[] = {0, 7, -3, 1234567890, INT_MAX, INT_MIN};
    for (int i = 0; i < 6; ++i) {
        both([&](auto& r) {
            BeginTableRow(r, i);
            AddTableCell(r, "LEFT", i % 2 ? "<b>" : "");
            AddTableNumberCell(r, "Right", numbers[i]);
            EndTableRow(r);
        });
    }
    both([](auto& r) { EndTable(r); });
    EXPECT_EQ(t.View(), s);
    EXPECT_NE(s.find(">&nbsp;-2147483648&nbsp;<"), std::string::npos);
    EXPECT_NE(s.find(">&nbsp;2147483647&nbsp;<"), std::string::npos);

    CReportText link;
    AddTableLinkCell(link, "LEFT", "http://x/?a=1&b=\"2\"");
    EXPECT_EQ(
        link.View(),
        "<TD ALIGN=\"LEFT\"> <FONT FACE=\"Arial\" COLOR=\"#000000\"><SPAN STYLE=\"font-size: 8pt\">&nbsp;"
        "<A href=\"http://x/?a=1&amp;b=&quot;2&quot;\">http://x/?a=1&amp;b=&quot;2&quot;</a>"
        "&nbsp;</SPAN></FONT></TD>");
}

TEST(HtmlTable, HeaderRowIsBoldWithoutSpaces) {
    std::string r;
    AddTableHeaderRow(r, {{"LEFT", "Page & Co"}, {"RIGHT", "Hits"}});
    EXPECT_EQ(
        r,
        "<TR BGCOLOR=\"#CCCCCC\">"
        "<TD ALIGN=\"LEFT\"><FONT FACE=\"Arial\" COLOR=\"#000000\"><SPAN STYLE=\"font-size: 8pt\"><B>Page "
        "&amp; Co</B></SPAN></FONT></TD>"
        "<TD ALIGN=\"RIGHT\"><FONT FACE=\"Arial\" COLOR=\"#000000\"><SPAN STYLE=\"font-size: "
        "8pt\"><B>Hits</B></SPAN></FONT></TD></TR>");
}

}  // namespace
