#pragma once
// The report tables every plug-in writes: a dark blue title row, then data rows in alternating
// near-white colours. Cell, title and header texts are escaped here; callers pass plain text. A
// large report writes into a CReportText, whose block becomes the result as it stands.
#include <initializer_list>
#include <string>
#include <string_view>

#include "HtmlEscape.h"
#include "ReportFrame.h"

namespace kpv {

// HtmlEscape, AppendHtmlEscaped for std::string and HtmlEscapedSize come from the base library.
void AppendHtmlEscaped(CReportText& out, std::string_view text);

void BeginTable(std::string& report, int columns);
void BeginTable(CReportText& report, int columns);
// The title row spans the columns of the last BeginTable (note the argument order).
void AddTableTitle(std::string_view title, std::string& report);
void AddTableTitle(std::string_view title, CReportText& report);
void BeginTableRow(std::string& report, int row);
void BeginTableRow(CReportText& report, int row);
void AddTableCell(std::string& report, std::string_view align, std::string_view text);
void AddTableCell(CReportText& report, std::string_view align, std::string_view text);
// Writes markup the caller composed from escaped pieces, unchanged.
void AddTableMarkupCell(std::string& report, std::string_view align, std::string_view markup);
// A cell holding a link whose text is its own target, escaped: <A href="target">target</a>.
void AddTableLinkCell(CReportText& report, std::string_view align, std::string_view target);
void AddTableNumberCell(std::string& report, std::string_view align, int number);
void AddTableNumberCell(CReportText& report, std::string_view align, int number);
void EndTableRow(std::string& report);
void EndTableRow(CReportText& report);
void EndTable(std::string& report);
void EndTable(CReportText& report);

// At most the markup of a table row of a text cell and a number cell, the text aside.
constexpr size_t kTableRowMarkupBytes = 320;
// At most the bytes of such a row whose text has `textBytes` bytes before escaping, `textCopies` times
// (a link cell holds its text twice).
constexpr size_t TableRowBytes(size_t textBytes, size_t textCopies = 1) {
    return kTableRowMarkupBytes + textCopies * kMaxEscapedBytesPerByte * textBytes;
}
constexpr size_t kTableBytes = 512;  // start, title and end of a table, a short title included

struct HeaderCell {
    std::string_view align;
    std::string_view text;
};
// A grey row of bold column headers.
void AddTableHeaderRow(std::string& report, std::initializer_list<HeaderCell> cells);

}  // namespace kpv
