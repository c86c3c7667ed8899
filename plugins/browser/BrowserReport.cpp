#include "BrowserReport.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "AsciiCase.h"
#include "ChartFill.h"
#include "HitLoader.h"
#include "HtmlTable.h"
#include "TextInterner.h"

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

// "=" ends the key of a counter-list entry, so referrers are keyed with it as "<->" and written back
// with every "<->" as "=": one holding "<->" counts and shows as if it held "=". Keying each text by
// its form with "=" gives the same rows and has to rewrite only the rare texts holding "<->".
constexpr std::string_view kEqualsToken = "<->";
std::string WithEquals(std::string_view text) {
    std::string out;
    for (size_t p = 0;;) {
        const size_t q = text.find(kEqualsToken, p);
        out += text.substr(p, q == std::string_view::npos ? q : q - p);
        if (q == std::string_view::npos) return out;
        out += '=';
        p = q + kEqualsToken.size();
    }
}

// Arrays of a value per distinct text: fresh memory costs a fault per 4 KiB page, so large ones come
// in huge pages.
template <typename T>
using CBigArray = std::vector<T, CUninitBigBlockAllocator<T>>;

// A counted key and its hits.
struct CountRow {
    std::string_view key;
    uint32_t count;
    uint32_t order;  // place in the order first counted, which rows of one count keep
};

// Counts texts as CKeyValueArray::AddToValue(text, 1) per text would: keys equal but for ASCII letter
// case are one row, rows in the order first counted, each under the spelling of its last text. The
// index compares a text with compact copies of those met before, not with the lines spread over the
// hit block; the rows view the lines, which live as long as the report, so that the copies can go.
class CTextCounter {
public:
    // With `equalsToken`, texts are keyed as the list keyed them with "=" as "<->": "=" and "<->" are
    // one key, and a row's text is its spelling with every "<->" as "=" (DisplayText).
    explicit CTextCounter(bool equalsToken = false) : m_equalsToken(equalsToken) {}
    // Counts `text` of hash `h` = HashText(text), whose slot was best fetched a while before.
    void Add(std::string_view text, uint64_t h) {
        bool added;
        const uint32_t id = m_index.Intern(text, h, added);
        if (added) {
            m_texts.push_back(text);
            m_counts.push_back(Count{0, 0});
        }
        Count& c = m_counts[id];
        ++c.hits;
        c.last = ++m_seen;
    }
    // The steps of fetching a look-up ahead, each best a while after the one before: the slot, then the
    // list entry and the count, then the copied text.
    void FetchSlot(uint64_t h) const { m_index.FetchSlot(h); }
    void FetchEntry(uint64_t h) const {
        const uint32_t id = m_index.ProbableId(h);
        m_index.FetchEntry(id);
        if (id < m_counts.size()) FetchEarly(&m_counts[id]);
    }
    void FetchText(uint64_t h) const { m_index.FetchText(m_index.ProbableId(h)); }
    // The rows, worked out on the index's compact copies; their keys view the lines.
    CBigArray<CountRow> Rows() const {
        const size_t n = m_index.Size();
        CBigArray<CountRow> rows;
        rows.reserve(n);
        // Distinct texts share a row only through folding or the token.
        bool keyed = false;
        for (size_t i = 0; i < n && !keyed; ++i) keyed = NeedsKey(m_index.Get(static_cast<uint32_t>(i)));
        if (!keyed) {
            for (size_t i = 0; i < n; ++i)
                rows.push_back(CountRow{m_texts[i], m_counts[i].hits, static_cast<uint32_t>(i)});
            return rows;
        }
        std::vector<uint32_t> last;  // per row: when its spelling was last seen
        CTextIndex groups;
        std::string folded;
        for (size_t i = 0; i < n; ++i) {
            const std::string_view text = m_index.Get(static_cast<uint32_t>(i));
            std::string_view key = text;
            if (NeedsKey(text)) {
                folded = AsciiLower(m_equalsToken ? WithEquals(text) : std::string(text));
                key = folded;
            }
            bool added;
            const uint32_t g = groups.Intern(key, added);
            const Count& c = m_counts[i];
            if (added) {
                rows.push_back(CountRow{m_texts[i], 0, static_cast<uint32_t>(rows.size())});
                last.push_back(0);
            }
            rows[g].count += c.hits;
            if (c.last > last[g]) {
                last[g] = c.last;
                rows[g].key = m_texts[i];
            }
        }
        return rows;
    }

private:
    struct Count {
        uint32_t hits;
        uint32_t last;  // the text that last brought it
    };
    bool NeedsKey(std::string_view text) const {
        return HasAsciiUpper(text) || (m_equalsToken && text.find(kEqualsToken) != std::string_view::npos);
    }
    bool m_equalsToken;
    CTextIndex m_index;
    CBigArray<std::string_view> m_texts;  // each as first met
    CBigArray<Count> m_counts;
    uint32_t m_seen = 0;
};

// A referrer row's text: its spelling with every "<->" as "=".
std::string_view DisplayText(std::string_view key, std::string& buffer) {
    if (key.find(kEqualsToken) == std::string_view::npos) return key;
    buffer = WithEquals(key);
    return buffer;
}

// Most counted first; rows of one count keep their order, as the list's stable sort by value does
// (sorted in place: a stable sort's buffer would be fresh memory).
void SortByCount(CBigArray<CountRow>& rows) {
    std::sort(rows.begin(), rows.end(), [](const CountRow& a, const CountRow& b) {
        return a.count != b.count ? a.count > b.count : a.order < b.order;
    });
}

// Rows' texts are spread over the hit lines: each is asked for a few rows ahead of its use.
constexpr size_t kRowsAhead = 8;

void WriteCountTable(CReportText& report, const char* title, const CBigArray<CountRow>& rows, size_t limit) {
    BeginTable(report, 2);
    AddTableTitle(title, report);
    for (size_t i = 0; i < rows.size() && i < limit; ++i) {
        if (i + kRowsAhead < rows.size()) FetchEarly(rows[i + kRowsAhead].key.data());
        BeginTableRow(report, static_cast<int>(i));
        AddTableCell(report, "LEFT", rows[i].key);
        AddTableNumberCell(report, "Right", static_cast<int>(rows[i].count));
        EndTableRow(report);
    }
    EndTable(report);
    report += "<BR><BR>";
}

// Rows of a counter list: key and count, at most `limit`.
void WriteListTable(CReportText& report, const char* title, const CKeyValueArray& list) {
    CBigArray<CountRow> rows;
    for (int i = 0; i < list.GetSize(); ++i)
        rows.push_back(CountRow{list.GetKeyAt(i),
                                static_cast<uint32_t>(std::atoi(std::string(list.GetValueAt(i)).c_str())),
                                static_cast<uint32_t>(i)});
    WriteCountTable(report, title, rows, rows.size());
}

void WriteReferrerTable(CReportText& report, const char* title, const CBigArray<CountRow>& rows,
                        size_t limit) {
    BeginTable(report, 2);
    AddTableTitle(title, report);
    std::string buffer;
    for (size_t i = 0; i < rows.size() && i < limit; ++i) {
        if (i + kRowsAhead < rows.size()) FetchEarly(rows[i + kRowsAhead].key.data());
        const std::string_view referrer = DisplayText(rows[i].key, buffer);
        BeginTableRow(report, static_cast<int>(i));
        if (referrer.empty())
            AddTableCell(report, "LEFT", "Directly typed URL/Bookmark");
        else if (StartsWithNoCase(referrer, "http://") || StartsWithNoCase(referrer, "https://"))
            AddTableLinkCell(report, "LEFT",
                             referrer);  // a "javascript:" link in a page opened from disk runs
        else
            AddTableCell(report, "LEFT", referrer);
        AddTableNumberCell(report, "Right", static_cast<int>(rows[i].count));
        EndTableRow(report);
    }
    EndTable(report);
    report += "<BR><BR>";
}

size_t TableBytes(const CBigArray<CountRow>& rows, size_t limit, size_t keyCopies) {
    size_t bytes = kTableBytes;
    for (size_t i = 0; i < rows.size() && i < limit; ++i)
        bytes += TableRowBytes(rows[i].key.size(), keyCopies);
    return bytes;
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

namespace {
// Fills the module's agent lists from the agents counted.
void ClassifyUserAgents(const CTextCounter& agents) {
    for (const CountRow& row : agents.Rows()) g_AgentList.AddToValue(row.key, static_cast<int>(row.count));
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

// Counts the hits' texts in one pass. The address and referrer tables are megabytes: their look-ups are
// fetched ahead in steps (slot, list entry and count, copied text), so that the misses of several hits
// overlap instead of each hit waiting for them in a row.
void CountHits(CTextCounter& agents, CTextCounter* addresses, CTextCounter* referrers) {
    if (!addresses && !referrers) {  // the agents' table stays in the cache
        for (const CStat& hit : g_StatArray) agents.Add(hit.Agent(), HashText(hit.Agent()));
        return;
    }
    struct Hashes {
        uint64_t agent, address, referrer;
    } ring[kFetchRing];
    FetchAhead(
        g_StatArray.size(),
        [&](size_t i) {
            const CStat& hit = g_StatArray[i];
            Hashes& h = ring[i % kFetchRing];
            h.agent = HashText(hit.Agent());
            agents.FetchSlot(h.agent);
            if (addresses) {
                h.address = HashText(hit.Address());
                addresses->FetchSlot(h.address);
            }
            if (referrers) {
                h.referrer = HashText(hit.Referrer());
                referrers->FetchSlot(h.referrer);
            }
        },
        [&](size_t i) {
            const Hashes& h = ring[i % kFetchRing];
            if (addresses) addresses->FetchEntry(h.address);
            if (referrers) referrers->FetchEntry(h.referrer);
        },
        [&](size_t i) {
            const Hashes& h = ring[i % kFetchRing];
            if (addresses) addresses->FetchText(h.address);
            if (referrers) referrers->FetchText(h.referrer);
        },
        [&](size_t i) {
            const Hashes& h = ring[i % kFetchRing];
            const CStat& hit = g_StatArray[i];
            agents.Add(hit.Agent(), h.agent);
            if (addresses) addresses->Add(hit.Address(), h.address);
            if (referrers) referrers->Add(hit.Referrer(), h.referrer);
        });
}

size_t ListBytes(const CKeyValueArray& list) {
    size_t bytes = kTableBytes;
    for (int i = 0; i < list.GetSize(); ++i) bytes += TableRowBytes(list.GetAt(i).size());
    return bytes;
}
}  // namespace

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
    CBigArray<CountRow> addresses, referrers;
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
    const bool countAddresses = allAddresses || topAddresses, countReferrers = allReferrers || topReferrers;
    {
        CTextCounter agentCounter, addressCounter, referrerCounter(true);
        CountHits(agentCounter, countAddresses ? &addressCounter : nullptr,
                  countReferrers ? &referrerCounter : nullptr);
        if (countAddresses) addresses = addressCounter.Rows();
        if (countReferrers) referrers = referrerCounter.Rows();
        ClassifyUserAgents(agentCounter);
    }
    SortByCount(addresses);
    SortByCount(referrers);
    // Everything from here on comes from the counts, whose texts view the lines: the records and the
    // counting go before the text is written, and the heap gives back what they left free.
    CStatArray().swap(g_StatArray);
    malloc_trim(0);

    // Sized once from the rows, so that the text never moves; room never written to costs no memory
    // and is given back when the text becomes the result.
    const size_t addressLimit = allAddresses ? static_cast<size_t>(-1) : 30;
    const size_t referrerLimit = allReferrers ? static_cast<size_t>(-1) : 30;
    size_t bytes = TableBytes(addresses, addressLimit, 1) + TableBytes(referrers, referrerLimit, 2);
    for (const CKeyValueArray* list : {&g_FamilyList, &g_BrowserList, &g_OsList, &g_RobotList})
        bytes += ListBytes(*list);
    if (allBrowserData) bytes += ListBytes(g_AgentList);
    CReportText report;
    report.Reserve(bytes);
    WriteListTable(report, "Common Browsers", g_FamilyList);
    WriteListTable(report, "Browser Detail", g_BrowserList);
    WriteListTable(report, "Operating Systems", g_OsList);
    if (g_RobotList.GetSize() > 0) WriteListTable(report, "Spider Robots", g_RobotList);
    if (allBrowserData) WriteListTable(report, "All Browser Counts", g_AgentList);
    if (countAddresses) {
        WriteCountTable(report, allAddresses ? "All Client Addresses" : "Top 30 Client Adresses", addresses,
                        addressLimit);
        CBigArray<CountRow>().swap(addresses);
        malloc_trim(0);
    }
    if (countReferrers)
        WriteReferrerTable(report, allReferrers ? "All Referrers" : "Top 30 referrers", referrers,
                           referrerLimit);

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
