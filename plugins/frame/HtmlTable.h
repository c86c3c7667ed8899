#pragma once
// The report tables every plug-in writes: a dark blue title row, then data rows in alternating
// near-white colours. Cell, title and header texts are escaped here; callers pass plain text.
#include <initializer_list>
#include <string>
#include <string_view>

namespace kpv {

// "&", "<", ">" and '"' become character references; every other byte is copied.
std::string HtmlEscape(std::string_view text);
// As HtmlEscape, appending to out.
void AppendHtmlEscaped(std::string& out, std::string_view text);

void BeginTable(std::string& report, int columns);
// The title row spans the columns of the last BeginTable (note the argument order).
void AddTableTitle(std::string_view title, std::string& report);
void BeginTableRow(std::string& report, int row);
void AddTableCell(std::string& report, std::string_view align, std::string_view text);
// Writes markup the caller composed from escaped pieces, unchanged.
void AddTableMarkupCell(std::string& report, std::string_view align, std::string_view markup);
void AddTableNumberCell(std::string& report, std::string_view align, int number);
void EndTableRow(std::string& report);
void EndTable(std::string& report);

struct HeaderCell {
    std::string_view align;
    std::string_view text;
};
// A grey row of bold column headers.
void AddTableHeaderRow(std::string& report, std::initializer_list<HeaderCell> cells);

}  // namespace kpv
