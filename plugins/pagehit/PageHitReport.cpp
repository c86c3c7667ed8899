/*
 * Counts the hits per page, sorts the pages by the options and writes them as an HTML table and a
 * chart. LoadHits fills g_StatArray, a CKeyCounter adds up the pages under escaped keys, and each
 * sorted entry is split and unescaped before it is shown. The hit records are dropped as soon as
 * they are counted, so nothing after that point may read them.
 */
#include "PageHitReport.h"

#include <cstdlib>

#include "ChartFill.h"
#include "HitLoader.h"
#include "HtmlTable.h"
#include "KeyValueArray.h"

namespace kpv {

namespace {

// "=" would end the key in the counter list, so it is stored as "<->".
void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    size_t p = text.find(from);
    if (p == std::string::npos) return;
    // Built afresh rather than replaced in place, which GCC's -O3 takes for an overlapping copy.
    std::string out;
    size_t done = 0;
    // The search goes on behind each match in the source text, so inserted text is never searched
    // itself: "a=b=c" becomes "a<->b<->c".
    for (; p != std::string::npos; p = text.find(from, done)) {
        out.append(text, done, p - done);
        out.append(to);
        done = p + from.size();
    }
    out.append(text, done);
    text = std::move(out);
}

constexpr size_t kLabelLength = 30;
constexpr int kChartRows = 30;
constexpr int kLastChartEntry = 20;

}  // namespace

std::string PageChartLabel(const std::string& page) {
    std::string label = page;
    const size_t slashes = page.find("//");
    if (slashes != std::string::npos) {
        const size_t path = page.find('/', slashes + 3);
        if (path != std::string::npos) label = page.substr(path);
    }
    if (label.size() > kLabelLength) label.resize(kLabelLength);
    return label;
}

int PreparePageHitReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                         const char* options, const SYSTEMTIME*, const SYSTEMTIME*) {
    struct Cleanup {
        ~Cleanup() { CStatArray().swap(g_StatArray); }
    } cleanup;
    if (out) *out = nullptr;
    if (!LoadHits(hitLines, PageTreatment::None, kHitPage)) {
        StoreResult(out, "Insufficient memory");
        return 0;
    }
    const bool ascending = IsOptionSelected(options, "Ascending");
    const bool firstTen = IsOptionSelected(options, "First 10 Only");

    CKeyValueArray pages;
    {
        // The block ends the counter's life, and its memory use, before the sort.
        CKeyCounter counter([](std::string_view page) {
            std::string key(page);
            ReplaceAll(key, "=", "<->");
            return key;
        });
        counter.AddEach(g_StatArray.size(), [](size_t i) { return g_StatArray[i].Page(); });
        counter.AddTo(pages);
    }
    CStatArray().swap(g_StatArray);
    pages.Sort(ascending, false, true);

    std::string report;
    BeginTable(report, 2);
    AddTableTitle("Page Hits", report);
    AddTableHeaderRow(report, {{"CENTER", "Page"}, {"CENTER", "Hits"}});
    ChartPreamble(chart);
    ChartLayout(chart, kChartRows, std::string(siteName ? siteName : "") + ";Web Page Hits", true);

    std::string page, count;
    for (int i = 0; i < pages.GetSize(); ++i) {
        if (firstTen && i >= 10) break;
        CKeyValueArray::SplitEntry(pages.GetAt(i), page, count);
        // Undoes the escape before the chart label and the table cell use the text.
        ReplaceAll(page, "<->", "=");
        const int hits = std::atoi(count.c_str());
        // The limit is an index, not a count: entries 0 to 20 make up to 21 points, numbered from
        // 1.
        if (i <= kLastChartEntry) ChartPoint(chart, i + 1, PageChartLabel(page), hits);
        BeginTableRow(report, i);
        AddTableCell(report, "LEFT", page);
        AddTableNumberCell(report, "RIGHT", hits);
        EndTableRow(report);
    }
    EndTable(report);
    StoreResult(out, report);
    return 1;
}

}  // namespace kpv
