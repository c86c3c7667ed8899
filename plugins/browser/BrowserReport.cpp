#include "BrowserReport.h"

#include <cctype>
#include <cstdlib>
#include <string>

#include "ChartFill.h"
#include "HitLoader.h"
#include "HtmlTable.h"

namespace kpv {

namespace {

constexpr PatternRow kBrowserRows[] = {
    {"Microsoft Internet Explorer", "Microsoft Internet Explorer"},
    {"MSIE 7.0", "Microsoft Internet Explorer 7.0"},
    {"MSIE 6.5", "Microsoft Internet Explorer 6.5"},
    {"MSIE 6.1", "Microsoft Internet Explorer 6.1"},
    {"MSIE 6.0", "Microsoft Internet Explorer 6.0"},
    {"MSIE 5.5", "Microsoft Internet Explorer 5.5"},
    {"MSIE 5.1", "Microsoft Internet Explorer 5.1"},
    {"MSIE 5.0", "Microsoft Internet Explorer 5.0"},
    {"MSIE/5", "Microsoft Internet Explorer 5.x"},
    {"MSIE/6", "Microsoft Internet Explorer 6.x"},
    {"MSIE/4", "Microsoft Internet Explorer"},
    {"MSIE/3", "Microsoft Internet Explorer"},
    {"MSIE/2", "Microsoft Internet Explorer"},
    {"Opera/6", "Opera 6.x"},
    {"Opera/5", "Opera 5.x"},
    {"Opera/4", "Opera 4.x"},
    {"Opera/", "Opera"},
};
constexpr PatternRow kNetscapeRows[] = {
    {"Mozilla/5", "Netscape 5/6"},
    {"Mozilla/4", "Netscape 4"},
    {"Mozilla/3", "Netscape 3"},
    {"Mozilla/2", "Netscape 2"},
};
constexpr PatternRow kOsRows[] = {
    {"Amiga", "Amiga"},
    {"Linux", "Linux"},
    {"SunOS", "SunOS"},
    {"FreeBSD", "FreeBSD"},
    {"Windows-NT", "Windows NT/2K/XP"},
    {"Windows NT", "Windows NT/2K/XP"},
    {"Macintosh", "Macintosh"},
    {"Mac_PowerPC", "Macintosh PPC"},
    {"Windows 98; Win 9x 4.90", "Windows Me"},
    {"Win 9x 4.90", "Windows Me"},
    {"Windows 98", "Windows 98"},
    {"WebTV", "WebTV"},
};
constexpr PatternRow kRobotRows[] = {
    {"AltaVista", "AltaVista"},
    {"AnzwersCrawl", "Anzwers"},
    {"Arachnoidea", "EuroSeek"},
    {"ArchitextSpider", "Excite"},
    {"CherryPicker", "CherryPicker"},
    {"EmailCollector", "EmailCollector"},
    {"EmailSiphon", "EmailSiphon"},
    {"EmailWolf", "EmailWolf"},
    {"Enfish", "Enfish"},
    {"ExtractorPro", "ExtractorPro"},
    {"fido", "PlanetSearch"},
    {"Googlebot", "Google"},
    {"Infoseek", "Infoseek"},
    {"LECodeChecker", "Link Exchange"},
    {"Lycos_Spider", "Lycos"},
    {"Namecrawler", "NetNames"},
    {"Scooter", "AltaVista"},
    {"The Informant", "The Informant"},
    {"Ultraseek", "InfoSeek"},
    {"WebCrawler", "WebCrawler"},
    {"WiseWire", "WiseWire"},
    {"NetMechanic", "NetMechanic"},
    {"PlanetWeb", "PlanetWeb"},
    {"WebCopier", "WebCopier"},
};

// "=" ends the key of a counter-list entry, so referrers keep it as "<->".
std::string ReplaceAll(std::string text, std::string_view from, std::string_view to) {
    for (size_t p = text.find(from); p != std::string::npos; p = text.find(from, p + to.size()))
        text.replace(p, from.size(), to);
    return text;
}

bool StartsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(text[i])) != prefix[i]) return false;
    return true;
}

// Rows of a counter list: key and count, at most `limit`.
void WriteListTable(std::string& report, const char* title, const CKeyValueArray& list,
                    size_t limit = static_cast<size_t>(-1)) {
    BeginTable(report, 2);
    AddTableTitle(title, report);
    std::string key, value;
    for (int i = 0; i < list.GetSize() && static_cast<size_t>(i) < limit; ++i) {
        CKeyValueArray::SplitEntry(list.GetAt(i), key, value);
        BeginTableRow(report, i);
        AddTableCell(report, "LEFT", key);
        AddTableNumberCell(report, "Right", std::atoi(value.c_str()));
        EndTableRow(report);
    }
    EndTable(report);
    report += "<BR><BR>";
}

void WriteReferrerTable(std::string& report, const char* title, const CKeyValueArray& list, size_t limit) {
    BeginTable(report, 2);
    AddTableTitle(title, report);
    std::string key, value;
    for (int i = 0; i < list.GetSize() && static_cast<size_t>(i) < limit; ++i) {
        CKeyValueArray::SplitEntry(list.GetAt(i), key, value);
        const std::string referrer = ReplaceAll(key, "<->", "=");
        BeginTableRow(report, i);
        if (referrer.empty()) {
            AddTableCell(report, "LEFT", "Directly typed URL/Bookmark");
        } else if (StartsWithNoCase(referrer, "http://") || StartsWithNoCase(referrer, "https://")) {
            // Only web addresses become links: a "javascript:" link in a page opened from disk runs.
            const std::string escaped = HtmlEscape(referrer);
            AddTableMarkupCell(report, "LEFT", "<A href=\"" + escaped + "\">" + escaped + "</a>");
        } else {
            AddTableCell(report, "LEFT", referrer);
        }
        AddTableNumberCell(report, "Right", std::atoi(value.c_str()));
        EndTableRow(report);
    }
    EndTable(report);
    report += "<BR><BR>";
}

}  // namespace

const PatternTable g_BrowserTable = {kBrowserRows, std::size(kBrowserRows)};
const PatternTable g_NetscapeTable = {kNetscapeRows, std::size(kNetscapeRows)};
const PatternTable g_OsTable = {kOsRows, std::size(kOsRows)};
const PatternTable g_RobotTable = {kRobotRows, std::size(kRobotRows)};

CKeyValueArray g_AgentList, g_OsList, g_RobotList, g_BrowserList, g_FamilyList;

const char* FindPattern(const PatternTable& table, std::string_view text) {
    for (size_t i = 0; i < table.count; ++i)
        if (text.find(table.rows[i].pattern) != std::string_view::npos) return table.rows[i].label;
    return nullptr;
}

const char* GetBrowserShortName(std::string_view label) {
    for (const PatternTable* table : {&g_BrowserTable, &g_NetscapeTable})
        for (size_t i = 0; i < table->count; ++i)
            if (label == table->rows[i].label) return table->rows[i].pattern;
    return "N/A";
}

void ClassifyUserAgents() {
    CKeyCounter counter;
    for (const CStat& hit : g_StatArray) counter.Add(hit.m_strAgent);
    counter.AddTo(g_AgentList);
    g_AgentList.Sort(false, true, true);

    // One pass over the distinct agents, each with its hit count.
    std::string agent, value;
    for (int i = 0; i < g_AgentList.GetSize(); ++i) {
        CKeyValueArray::SplitEntry(g_AgentList.GetAt(i), agent, value);
        const int count = std::atoi(value.c_str());
        if (const char* os = FindPattern(g_OsTable, agent)) g_OsList.AddToValue(os, count);
        if (const char* robot = FindPattern(g_RobotTable, agent)) {
            g_RobotList.AddToValue(robot, count);
            continue;  // a robot is no browser
        }
        const char* browser = FindPattern(g_BrowserTable, agent);
        if (!browser) browser = FindPattern(g_NetscapeTable, agent);
        if (browser)
            g_BrowserList.AddToValue(browser, count);
        else
            g_BrowserList.AddToValue("Unknown", 1);  // counts distinct unrecognised agents
    }
    for (int i = 0; i < g_BrowserList.GetSize(); ++i) {
        const std::string_view entry = g_BrowserList.GetAt(i);
        if (entry.find("Microsoft Internet Explorer") != std::string_view::npos)
            g_FamilyList.AddToValue("Microsoft Internet Explorer", 1);
        else if (entry.find("Netscape") != std::string_view::npos)
            g_FamilyList.AddToValue("Netscape", 1);
        else if (entry.find("Opera") != std::string_view::npos)
            g_FamilyList.AddToValue("Opera", 1);
    }
    for (CKeyValueArray* list : {&g_FamilyList, &g_BrowserList, &g_RobotList, &g_OsList})
        list->Sort(false, true, true);
}

int PrepareClientReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME*, const SYSTEMTIME*) {
    // Every way out leaves the module's lists empty for the next report.
    struct ClearLists {
        ~ClearLists() {
            for (CKeyValueArray* list :
                 {&g_AgentList, &g_OsList, &g_RobotList, &g_BrowserList, &g_FamilyList})
                list->RemoveAll();
        }
    } clearLists;
    CReleaseHitsOnExit releaseHits;
    CKeyValueArray addresses, referrers;
    const bool allBrowserData = IsOptionSelected(options, "All Browser Data");
    const bool graphOs = IsOptionSelected(options, "Graph Operating Systems");
    const bool graphBrowsers = IsOptionSelected(options, "Graph Browsers") || !graphOs;
    const bool allAddresses = IsOptionSelected(options, "All Client Addresses");
    const bool topAddresses = IsOptionSelected(options, "Top 30 Client Addresses");
    const bool topReferrers = IsOptionSelected(options, "Top 30 Referrers");
    const bool allReferrers = IsOptionSelected(options, "All Referrers");
    // Pages are never read; addresses and referrers only for a table that shows them.
    unsigned fields = kHitAgent;
    if (allAddresses || topAddresses) fields |= kHitAddress;
    if (allReferrers || topReferrers) fields |= kHitReferrer;
    if (!LoadReportHits(out, hitLines, PageTreatment::Strip, false, fields)) return 0;
    ChartPreamble(chart);

    // Addresses and referrers are counted only for a table that shows them.
    if (allAddresses || topAddresses) {
        CKeyCounter counter;
        for (const CStat& hit : g_StatArray) counter.Add(hit.m_strAddress);
        counter.AddTo(addresses);
    }
    if (allReferrers || topReferrers) {
        CKeyCounter counter(
            [](std::string_view referrer) { return ReplaceAll(std::string(referrer), "=", "<->"); });
        for (const CStat& hit : g_StatArray) counter.Add(hit.m_strReferrer);
        counter.AddTo(referrers);
    }
    ClassifyUserAgents();

    std::string report;
    // A row takes about 250 bytes; tables of a million rows should not grow the text step by step.
    size_t rows = static_cast<size_t>(g_FamilyList.GetSize() + g_BrowserList.GetSize() + g_OsList.GetSize() +
                                      g_RobotList.GetSize() + addresses.GetSize() + referrers.GetSize());
    if (allBrowserData) rows += static_cast<size_t>(g_AgentList.GetSize());
    report.reserve(rows * 256 + 4096);
    WriteListTable(report, "Common Browsers", g_FamilyList);
    WriteListTable(report, "Browser Detail", g_BrowserList);
    WriteListTable(report, "Operating Systems", g_OsList);
    if (g_RobotList.GetSize() > 0) WriteListTable(report, "Spider Robots", g_RobotList);
    if (allBrowserData) WriteListTable(report, "All Browser Counts", g_AgentList);
    if (allAddresses || topAddresses) {
        addresses.Sort(false, true, true);
        WriteListTable(report, allAddresses ? "All Client Addresses" : "Top 30 Client Adresses", addresses,
                       allAddresses ? static_cast<size_t>(-1) : 30);
    }
    if (allReferrers || topReferrers) {
        referrers.Sort(false, true, true);
        WriteReferrerTable(report, allReferrers ? "All Referrers" : "Top 30 referrers", referrers,
                           allReferrers ? static_cast<size_t>(-1) : 30);
    }

    const CKeyValueArray& graphed = graphBrowsers ? g_BrowserList : g_OsList;
    const std::string title = std::string(siteName ? siteName : "") + ";" +
                              (graphBrowsers ? "Browsers" : "Operating Systems") + " Client Data";
    ChartLayout(chart, graphed.GetSize() + 1, title, false);
    std::string label, value;
    for (int i = 0; i < graphed.GetSize(); ++i) {
        CKeyValueArray::SplitEntry(graphed.GetAt(i), label, value);
        ChartPoint(chart, i + 1, graphBrowsers ? std::string(GetBrowserShortName(label)) : label,
                   std::atoi(value.c_str()));
    }
    StoreResult(out, report);
    return 1;
}

}  // namespace kpv
