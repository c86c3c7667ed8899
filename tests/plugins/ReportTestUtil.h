#pragma once
// Running report bodies on hand-made hit lines and reading their tables back.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "../common/TestFiles.h"
#include "PluginApi.h"

struct CReportResult {
    int result = -1;
    std::string text;
};

using ReportBodyFn = int (*)(CFlpGrf*, HGLOBAL*, const char*, const char**, const char*, const SYSTEMTIME*,
                             const SYSTEMTIME*);

inline CReportResult RunReport(ReportBodyFn body, CFlpGrf* chart, const std::vector<std::string>& lines,
                               const char* options, const char* site = "My Site") {
    std::vector<const char*> ptrs;
    for (const auto& l : lines) ptrs.push_back(l.c_str());
    ptrs.push_back(nullptr);
    HGLOBAL out = nullptr;
    CReportResult r;
    SYSTEMTIME from{}, to{};
    r.result = body(chart, &out, site, ptrs.data(), options, &from, &to);
    if (out) r.text = static_cast<const char*>(out);
    std::free(out);
    return r;
}

// The texts of all data cells (between the two "&nbsp;"), in order.
inline std::vector<std::string> CellTexts(const std::string& html) {
    std::vector<std::string> cells;
    const std::string open = "&nbsp;", close = "&nbsp;</SPAN>";
    for (size_t p = html.find(open); p != std::string::npos; p = html.find(open, p)) {
        const size_t e = html.find(close, p + open.size());
        if (e == std::string::npos) break;
        cells.push_back(html.substr(p + open.size(), e - p - open.size()));
        p = e + close.size();
    }
    return cells;
}

// The table rows of a two-column report: (first cell, second cell).
inline std::vector<std::pair<std::string, std::string>> Rows(const std::string& html) {
    auto cells = CellTexts(html);
    std::vector<std::pair<std::string, std::string>> rows;
    for (size_t i = 0; i + 1 < cells.size(); i += 2) rows.emplace_back(cells[i], cells[i + 1]);
    return rows;
}

using Counts = std::map<std::string, std::string>;
// The rows of the table with this title, as text -> count; {"missing", title} when there is none.
inline Counts Table(const std::string& html, const std::string& title) {
    const size_t start = html.find("<B>" + title + "</B>");
    if (start == std::string::npos) return {{"missing", title}};
    const size_t end = html.find("</TABLE>", start);
    Counts counts;
    for (auto& [text, n] : Rows(html.substr(start, end - start))) counts[text] = n;
    return counts;
}

// GetSize from the host's 1 x 1, as width * 10 + height.
inline int SizeOf(PFN_GETSIZE getSize, const char* options) {
    int w = 1, h = 1;
    getSize(options, &w, &h);
    return w * 10 + h;
}

// Compares with a golden file; VANTREL_UPDATE_GOLDEN=1 rewrites it instead.
inline bool MatchesGolden(const std::string& actual, const std::string& path) {
    if (const char* u = std::getenv("VANTREL_UPDATE_GOLDEN"); u && *u == '1') {
        std::ofstream(path, std::ios::binary) << actual;
        return true;
    }
    return ReadTextFile(path) == actual;
}
