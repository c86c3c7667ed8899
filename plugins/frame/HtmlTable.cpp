#include "HtmlTable.h"

#include <initializer_list>

namespace kpv {

namespace {
int g_nTableColumns = 0;
}

void AppendHtmlEscaped(std::string& out, std::string_view text) {
    size_t start = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        const char* ref;
        switch (text[i]) {
            case '&':
                ref = "&amp;";
                break;
            case '<':
                ref = "&lt;";
                break;
            case '>':
                ref = "&gt;";
                break;
            case '"':
                ref = "&quot;";
                break;
            default:
                continue;
        }
        out.append(text, start, i - start);
        out += ref;
        start = i + 1;
    }
    out.append(text, start, text.size() - start);
}

std::string HtmlEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    AppendHtmlEscaped(out, text);
    return out;
}

void BeginTable(std::string& report, int columns) {
    report += "<TABLE cellSpacing=1 cellPadding=1 width=\"75%\" border=1>";
    g_nTableColumns = columns;
}

void AddTableTitle(std::string_view title, std::string& report) {
    report += "<TR  BGCOLOR=\"#004080\" ><TD ALIGN=\"CENTER\"COLSPAN=";
    report += std::to_string(g_nTableColumns);
    report += "> <FONT FACE=\"MS Sans Serif\" COLOR=\"#FFFFFF\"><SPAN STYLE=\"FONT-SIZE: 10pt\"><B>";
    AppendHtmlEscaped(report, title);
    report += "</B></SPAN></FONT></TD></TR>\n";
}

void BeginTableRow(std::string& report, int row) {
    report += row % 2 == 0 ? "<TR BGCOLOR=\"#FFFFFF\">" : "<TR BGCOLOR=\"#FFFFF0\">";
}

namespace {
void OpenCell(std::string& report, std::string_view align) {
    report += "<TD ALIGN=\"";
    report += align;
    report += "\"> <FONT FACE=\"Arial\" COLOR=\"#000000\"><SPAN STYLE=\"font-size: 8pt\">&nbsp;";
}
constexpr std::string_view kCloseCell = "&nbsp;</SPAN></FONT></TD>";
}  // namespace

void AddTableCell(std::string& report, std::string_view align, std::string_view text) {
    OpenCell(report, align);
    AppendHtmlEscaped(report, text);
    report += kCloseCell;
}

void AddTableMarkupCell(std::string& report, std::string_view align, std::string_view markup) {
    OpenCell(report, align);
    report += markup;
    report += kCloseCell;
}

void AddTableNumberCell(std::string& report, std::string_view align, int number) {
    OpenCell(report, align);
    report += std::to_string(number);
    report += kCloseCell;
}

void EndTableRow(std::string& report) {
    report += "</TR>";
}

void EndTable(std::string& report) {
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
