#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "HtmlTable.h"

using namespace kpv;

namespace {

TEST(HtmlEscape, EscapesEachSpecialCharacterOnItsOwn) {
    EXPECT_EQ(HtmlEscape("a=1&b=2"), "a=1&amp;b=2");
    EXPECT_EQ(HtmlEscape("<script>\"x\"</script>"), "&lt;script&gt;&quot;x&quot;&lt;/script&gt;");
    EXPECT_EQ(HtmlEscape("&amp;"), "&amp;amp;");
    EXPECT_EQ(HtmlEscape("caf\xc3\xa9 'q'"), "caf\xc3\xa9 'q'");
    EXPECT_EQ(HtmlEscape(""), "");
    // Past the sixteen-byte steps, beside a byte that is not UTF-8 (the bytes' reading itself is
    // tested with the chart and mail in tests/reports/TextReadingTest.cpp).
    EXPECT_EQ(HtmlEscape("0123456789abcdef<\xff>&\""), "0123456789abcdef&lt;\xc3\xbf&gt;&amp;&quot;");
}

// The rule applied one byte at a time, as the fast scan must write it.
std::string EscapedByteByByte(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const size_t n = c < 0x80 ? 0 : Utf8SequenceLength(text, i);
        if (c < 0x80)
            out += HtmlReference(text[i]).empty() ? text.substr(i, 1) : HtmlReference(text[i]);
        else
            out += n ? text.substr(i, n) : Windows1252AsUtf8(c);
        i += n ? n : 1;
    }
    return out;
}

// The scan goes sixteen bytes at a time and reads the rest of a text as its last sixteen: every
// character that needs a look, at every place of texts around those lengths, and several in a row.
// Reports are sized from HtmlEscapedSize before they are written.
TEST(HtmlEscape, EveryPlaceInLongTextsAndTheSize) {
    std::vector<std::string> texts = {"", "plain", "&", "<>", "\"", "a&b<c>d\"e", "&&&&", "caf\xc3\xa9",
                                      "caf\xe9", "long plain text <b>",
                                      "&&&&&&&&<<<<>>>>\"\"\"\"\"\"\"\"&<>\"&<>\"0123456789abcdef&"};
    for (const std::string piece : {"&", "<", ">", "\"", "\x80", "\xc3\xa9", "\xe2\x82\xac", "\xed\xa0\x80"})
        for (const size_t length : {15, 16, 17, 31, 33, 47})
            for (size_t at = 0; at <= length; ++at) {
                std::string text(length, 'x');
                texts.push_back(text.insert(at, piece));
                texts.push_back(text.insert(at, piece));
            }
    for (const std::string& text : texts) {
        const std::string out = HtmlEscape(text);
        EXPECT_EQ(out, EscapedByteByByte(text)) << text;
        EXPECT_EQ(HtmlEscapedSize(text), out.size()) << text;
    }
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
