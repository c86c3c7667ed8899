/*
 * Appends report tables as HTML text to a std::string or a CReportText. The overloads for the two
 * kinds forward to shared templates or write the same tags. Output runs strictly front to back, so
 * the caller keeps the order: start a table, add its title, then for each row its start, cells and
 * end, and finally close the table. The column count is the only thing remembered between calls;
 * the title takes its span from it.
 */
#include "HtmlTable.h"

#include <initializer_list>

namespace kpv {

namespace {
// Shared by both kinds of text, so a title belongs right after its own table's start: beginning
// another table in between would change its span.
int g_nTableColumns = 0;

// Both kinds of report text take the same markup: `Text` is std::string or CReportText.

// Decimal digits as std::to_string writes them, without a temporary string.
template <class Text>
void AppendNumber(Text& out, int number) {
    // Room for the longest 32-bit value, a sign and ten digits as in -2147483648. No terminator is
    // needed because the view carries the length.
    char digits[12];
    char* p = digits + sizeof digits;
    auto n = static_cast<unsigned>(number);
    // Negating as unsigned stays defined for the smallest int, where -number would overflow. For
    // -42, n is 42 and the digits are stored backwards: 2, 4, then the sign.
    if (number < 0) n = 0u - n;
    // The test comes last so that 0 still writes one digit.
    do {
        *--p = static_cast<char>('0' + n % 10);
        n /= 10;
    } while (n != 0);
    if (number < 0) *--p = '-';
    out += std::string_view(p, static_cast<size_t>(digits + sizeof digits - p));
}

template <class Text>
void WriteTableStart(Text& report, int columns) {
    report += "<TABLE cellSpacing=1 cellPadding=1 width=\"75%\" border=1>";
    g_nTableColumns = columns;
}

template <class Text>
void WriteTitle(std::string_view title, Text& report) {
    report += "<TR  BGCOLOR=\"#004080\" ><TD ALIGN=\"CENTER\"COLSPAN=";
    AppendNumber(report, g_nTableColumns);
    report += "> <FONT FACE=\"MS Sans Serif\" COLOR=\"#FFFFFF\"><SPAN STYLE=\"FONT-SIZE: 10pt\"><B>";
    WriteHtmlEscaped(report, title);
    report += "</B></SPAN></FONT></TD></TR>\n";
}

template <class Text>
void WriteRowStart(Text& report, int row) {
    report += row % 2 == 0 ? std::string_view("<TR BGCOLOR=\"#FFFFFF\">")
                           : std::string_view("<TR BGCOLOR=\"#FFFFF0\">");
}

// Leaves TD, FONT and SPAN open, so the content must be followed by kCloseCell. The alignment is
// written unescaped and has to be a plain attribute value.
template <class Text>
void OpenCell(Text& report, std::string_view align) {
    report += "<TD ALIGN=\"";
    report += align;
    report += "\"> <FONT FACE=\"Arial\" COLOR=\"#000000\"><SPAN STYLE=\"font-size: 8pt\">&nbsp;";
}
// Closes OpenCell's elements in reverse order; the non-breaking spaces on both sides give even an
// empty text some cell content.
constexpr std::string_view kCloseCell = "&nbsp;</SPAN></FONT></TD>";

template <class Text>
void WriteCell(Text& report, std::string_view align, std::string_view text) {
    OpenCell(report, align);
    WriteHtmlEscaped(report, text);
    report += kCloseCell;
}

template <class Text>
void WriteNumberCell(Text& report, std::string_view align, int number) {
    OpenCell(report, align);
    AppendNumber(report, number);
    report += kCloseCell;
}
}  // namespace

void AppendHtmlEscaped(CReportText& out, std::string_view text) {
    WriteHtmlEscaped(out, text);
}

void BeginTable(std::string& report, int columns) {
    WriteTableStart(report, columns);
}

void BeginTable(CReportText& report, int columns) {
    WriteTableStart(report, columns);
}

void AddTableTitle(std::string_view title, std::string& report) {
    WriteTitle(title, report);
}

void AddTableTitle(std::string_view title, CReportText& report) {
    WriteTitle(title, report);
}

void BeginTableRow(std::string& report, int row) {
    WriteRowStart(report, row);
}

void BeginTableRow(CReportText& report, int row) {
    WriteRowStart(report, row);
}

void AddTableCell(std::string& report, std::string_view align, std::string_view text) {
    WriteCell(report, align, text);
}

void AddTableCell(CReportText& report, std::string_view align, std::string_view text) {
    WriteCell(report, align, text);
}

void AddTableMarkupCell(std::string& report, std::string_view align, std::string_view markup) {
    OpenCell(report, align);
    report += markup;
    report += kCloseCell;
}

// Escapes the target twice, once for the attribute and once for the visible text, which is why
// size estimates with TableRowBytes need textCopies = 2 here.
void AddTableLinkCell(CReportText& report, std::string_view align, std::string_view target) {
    OpenCell(report, align);
    report += "<A href=\"";
    WriteHtmlEscaped(report, target);
    report += "\">";
    WriteHtmlEscaped(report, target);
    report += "</a>";
    report += kCloseCell;
}

void AddTableNumberCell(std::string& report, std::string_view align, int number) {
    WriteNumberCell(report, align, number);
}

void AddTableNumberCell(CReportText& report, std::string_view align, int number) {
    WriteNumberCell(report, align, number);
}

void EndTableRow(std::string& report) {
    report += "</TR>";
}

void EndTableRow(CReportText& report) {
    report += "</TR>";
}

void EndTable(std::string& report) {
    report += "</TABLE>\n";
}

void EndTable(CReportText& report) {
    report += "</TABLE>\n";
}

void AddTableHeaderRow(std::string& report, std::initializer_list<HeaderCell> cells) {
    report += "<TR BGCOLOR=\"#CCCCCC\">";
    for (const HeaderCell& cell : cells) {
        report += "<TD ALIGN=\"";
        report += cell.align;
        report += "\"><FONT FACE=\"Arial\" COLOR=\"#000000\"><SPAN STYLE=\"font-size: 8pt\"><B>";
        AppendHtmlEscaped(report, cell.text);
        report += "</B></SPAN></FONT></TD>";
    }
    report += "</TR>";
}

}  // namespace kpv
