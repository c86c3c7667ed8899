#include "BasicsReport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string_view>
#include <vector>

#include "ChartFill.h"
#include "HtmlTable.h"
#include "LocalTime.h"
#include "TextNumbering.h"

namespace kpv {

std::vector<uint32_t> g_VisitsPerAddress;
CKeyValueArray g_PageViewPairs;
int g_PageViewPairCount = 0;
int g_HourCounts[24];
int g_WeekdayCounts[7];
int g_MonthCounts[12];

namespace {

constexpr time_t kVisitGap = 3600;
constexpr char kPairSeparator = '\xAD';

const char* const kWeekdays[7] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                  "Thursday", "Friday", "Saturday"};
const char* const kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

time_t (*g_pfnNow)() = nullptr;

std::string HourLabel(int hour) {
    if (hour == 0) return "Midnight";
    if (hour == 12) return "Noon";
    return std::to_string(hour < 12 ? hour : hour - 12) + (hour < 12 ? "AM" : "PM");
}

void ReleaseLists() {
    std::vector<uint32_t>().swap(g_VisitsPerAddress);
    g_PageViewPairs.RemoveAll();
    g_PageViewPairCount = 0;
}

// Modules stay loaded for the whole run: a report leaves none of its hits or lists behind.
struct ReportCleanup {
    ~ReportCleanup() {
        ReleaseLists();
        CStatArray().swap(g_StatArray);
    }
};

void AddRow(std::string& report, int row, const char* label, const char* valueAlign, int value) {
    BeginTableRow(report, row);
    AddTableCell(report, "LEFT", label);
    AddTableNumberCell(report, valueAlign, value);
    EndTableRow(report);
}

void AddRow(std::string& report, int row, const char* label, const std::string& value) {
    BeginTableRow(report, row);
    AddTableCell(report, "LEFT", label);
    AddTableCell(report, "RIGHT", value);
    EndTableRow(report);
}

std::string FormatVisitLength(long long visits, long long total) {
    if (visits == 0 || total == 0) return "0:00:00";
    const long long average = total / visits;
    char text[48];
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", average / 3600, (average / 60) % 60, average % 60);
    return text;
}

}  // namespace

void SetBasicsClock(time_t (*now)()) {
    g_pfnNow = now;
}

bool CountVisits(int& visits, CReportProgress* progress, const CAddressIndex& addresses) {
    ReleaseLists();
    visits = 0;
    const size_t n = g_StatArray.size();
    if (addresses.ids.size() != n) return true;
    // The last-seen map is keyed by the exact text (its number), the visit counts by the address
    // (letter case ignored). Every address starts a visit at its first hit, so the counts by address
    // number are in first-visit order.
    const std::vector<uint32_t>& spellings =
        addresses.spellings.empty() ? addresses.ids : addresses.spellings;
    const uint32_t spellingCount = addresses.spellings.empty() ? addresses.count : addresses.spellingCount;
    struct Seen {
        time_t time = 0;
        uint32_t generation = 0;  // entries of older generations count as absent
    };
    std::vector<Seen> seen(spellingCount);
    std::vector<uint32_t>& visitCount = g_VisitsPerAddress;
    visitCount.assign(addresses.count, 0);
    uint32_t generation = 1;  // a new generation empties the map
    // Without the separator in any address, a pair text splits back into its address and page, so
    // the distinct pairs are the distinct (address number, page number) pairs: counted as integers,
    // not as a million texts in the list.
    const bool pairsByNumber = addresses.noSeparator;
    CTextNumbering pages(1024);
    std::vector<uint32_t> pageHits;  // per page number: its hits
    std::string pair;
    for (size_t i = 0; i < n; ++i) {
        if (progress && progress->Step(i, n)) return false;
        const CStat& hit = g_StatArray[i];
        if (pairsByNumber) {
            uint32_t page = 0;
            pages.Add(hit.Page(), page);
            if (page >= pageHits.size()) pageHits.resize(page + 1, 0);
            ++pageHits[page];
        } else {
            pair.assign(hit.Address());
            pair.push_back(kPairSeparator);
            pair.append(hit.Page());
            g_PageViewPairs.AddToValue(pair, 1);
        }

        bool newVisit = i == 0;
        if (i > 0 && hit.m_time - g_StatArray[i - 1].m_time >= kVisitGap) {
            ++generation;
            newVisit = true;
        }
        Seen& last = seen[spellings[i]];
        if (last.generation != generation || hit.m_time - last.time >= kVisitGap) newVisit = true;
        last = Seen{hit.m_time, generation};
        if (newVisit) {
            ++visits;
            ++visitCount[addresses.ids[i]];
        }
    }
    // The pairs are only counted (AveragePageViewsPerVisitor), so they need no sorting: the hits'
    // addresses are bucketed by page, and each bucket counts its distinct addresses. The pages are
    // looked up once more rather than kept per hit, which would be four bytes a hit more at the peak.
    if (pairsByNumber) {
        std::vector<uint32_t> start(pages.CaselessCount() + 1, 0);
        for (size_t p = 0; p < pageHits.size(); ++p) start[p + 1] = pageHits[p];
        std::vector<uint32_t>().swap(pageHits);
        for (size_t p = 1; p < start.size(); ++p) start[p] += start[p - 1];
        std::vector<uint32_t> byPage(n);
        for (size_t i = 0; i < n; ++i) {
            uint32_t page = 0;
            pages.Add(g_StatArray[i].Page(), page);
            byPage[start[page]++] = addresses.ids[i];
        }
        std::vector<uint32_t> mark(addresses.count, 0);  // page number + 1 of the last pair counted
        int pairs = 0;
        size_t k = 0;
        for (uint32_t page = 0; page < pages.CaselessCount(); ++page) {
            for (; k < start[page]; ++k) {
                uint32_t& m = mark[byPage[k]];
                if (m != page + 1) {
                    m = page + 1;
                    ++pairs;
                }
            }
        }
        g_PageViewPairCount = pairs;
    } else {
        g_PageViewPairCount = g_PageViewPairs.GetSize();
    }
    return true;
}

int CountReturnVisitors() {
    return static_cast<int>(std::count_if(g_VisitsPerAddress.begin(), g_VisitsPerAddress.end(),
                                          [](uint32_t v) { return v > 1; }));
}

float AveragePageViewsPerVisitor(const CAddressIndex& index) {
    const int pairs = g_PageViewPairCount;
    if (pairs == 0) return 0.0f;
    // Every hit gave a pair, so without the separator inside an address the address parts are the
    // hits' addresses, already counted.
    if (index.noSeparator) return static_cast<float>(pairs) / static_cast<float>(index.count);
    // The distinct address parts, letter case ignored: the same number a walk over the pair list
    // sorted by entry text counts, since the entries of one address part are neighbours there.
    CKeyValueArray addresses;
    for (int i = 0; i < g_PageViewPairs.GetSize(); ++i) {
        const std::string_view key = g_PageViewPairs.GetKeyAt(i);
        const std::string_view address = key.substr(0, key.find(kPairSeparator));
        if (addresses.FindKey(address) < 0) addresses.SetValue(address, "");
    }
    return static_cast<float>(pairs) / static_cast<float>(addresses.GetSize());
}

float AverageReturnsPerVisitor() {
    long long returns = 0;
    int visitors = 0;
    for (const uint32_t v : g_VisitsPerAddress) {
        if (v > 1) {
            returns += v - 1;
            ++visitors;
        }
    }
    return visitors == 0 ? 0.0f : static_cast<float>(returns) / static_cast<float>(visitors);
}

std::string AverageVisitLength(const CAddressIndex& addresses) {
    const std::vector<uint32_t>& addressIds = addresses.ids;
    if (g_StatArray.empty()) return "0:00:00";
    long long visits = 0, total = 0;
    // Addresses of different numbers never share a visit, and the visits only add up: each group of
    // equal numbers can be walked on its own, in any order of groups. Where each group's times rise
    // in line order, that order is the sorted one (equal times keep line order), so the walk runs
    // along the lines without sorting.
    if (addresses.ids.size() == g_StatArray.size() && addresses.groups.size() == addresses.count) {
        struct Group {
            time_t previous = 0, start = 0;
            uint32_t address = 0;
            bool seen = false;
        };
        std::vector<Group> groups(addresses.groupCount);
        bool inOrder = true;
        for (size_t i = 0; i < g_StatArray.size() && inOrder; ++i) {
            const time_t time = g_StatArray[i].m_time;
            const uint32_t id = addressIds[i];
            Group& g = groups[addresses.groups[id]];
            if (!g.seen) {
                g.seen = true;
                ++visits;
                g.start = time;
            } else if (time < g.previous) {
                inOrder = false;
            } else if (id != g.address || time - g.previous >= kVisitGap) {
                ++visits;
                total += g.previous - g.start;
                g.start = time;
            }
            g.previous = time;
            g.address = id;
        }
        if (inOrder) {
            for (const Group& g : groups)
                if (g.seen) total += g.previous - g.start;
            return FormatVisitLength(visits, total);
        }
        visits = total = 0;
    }
    // Walked in address-and-time order through an index; the records themselves stay put.
    const std::vector<uint32_t> order = OrderByAddressAndTime(g_StatArray, addresses);
    // The walk jumps across the records: their times, copied in one pass, are read from a dense array.
    std::vector<time_t> times(g_StatArray.size());
    for (size_t i = 0; i < times.size(); ++i) times[i] = g_StatArray[i].m_time;
    // "No previous hit" is its own state: an empty address is an address like any other.
    bool havePrevious = false;
    uint32_t previousAddress = 0;
    time_t previousTime = 0, visitStart = 0;
    for (const uint32_t index : order) {
        const time_t time = times[index];
        bool newVisit = !havePrevious;
        if (havePrevious && (addressIds[index] != previousAddress || time - previousTime >= kVisitGap))
            newVisit = true;
        if (newVisit) {
            ++visits;
            if (havePrevious) total += previousTime - visitStart;
            visitStart = time;
        }
        previousTime = time;
        previousAddress = addressIds[index];
        havePrevious = true;
    }
    total += previousTime - visitStart;
    return FormatVisitLength(visits, total);
}

void CountTimeBreakdown() {
    std::fill(std::begin(g_HourCounts), std::end(g_HourCounts), 0);
    std::fill(std::begin(g_WeekdayCounts), std::end(g_WeekdayCounts), 0);
    std::fill(std::begin(g_MonthCounts), std::end(g_MonthCounts), 0);
    // Hits come mostly in time order: the converter's day cache spares a localtime_r per hit.
    CLocalTimeConverter times;
    std::tm local{};
    for (const CStat& hit : g_StatArray) {
        if (!times.LocalFields(hit.m_time, local)) continue;
        ++g_HourCounts[local.tm_hour];
        ++g_WeekdayCounts[local.tm_wday];
        ++g_MonthCounts[local.tm_mon];
    }
}

uint32_t AddressToNumber(std::string_view address) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    size_t i = 0;
    const size_t n = address.size();
    uint32_t result = 0;
    for (int part = 0; part < 4; ++part) {
        while (i < n && space(address[i])) ++i;
        bool negative = false;
        if (i < n && (address[i] == '+' || address[i] == '-')) negative = address[i++] == '-';
        uint32_t v = 0;
        for (; i < n && address[i] >= '0' && address[i] <= '9'; ++i)
            v = v * 10u + static_cast<uint32_t>(address[i] - '0');
        if (negative) v = 0u - v;
        result = (result << 8) + v;
        // A missing "." leaves the remaining parts at 0.
        while (i < n && address[i] != '.') ++i;
        if (i < n) ++i;
    }
    return result;
}

int CompareHitsByAddressAndTime(const CStat& a, const CStat& b) {
    const uint32_t na = AddressToNumber(a.Address());
    const uint32_t nb = AddressToNumber(b.Address());
    if (na != nb) return na < nb ? -1 : 1;
    if (a.m_time != b.m_time) return a.m_time < b.m_time ? -1 : 1;
    return 0;
}

std::vector<uint32_t> OrderByAddressAndTime(const CStatArray& hits) {
    // The address numbers are computed once per hit, not once per comparison.
    struct Key {
        uint32_t address;
        uint32_t index;
        time_t time;
    };
    std::vector<Key> keys(hits.size());
    for (size_t i = 0; i < hits.size(); ++i)
        keys[i] = Key{AddressToNumber(hits[i].Address()), static_cast<uint32_t>(i), hits[i].m_time};
    std::stable_sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        return a.address != b.address ? a.address < b.address : a.time < b.time;
    });
    std::vector<uint32_t> order(keys.size());
    for (size_t i = 0; i < keys.size(); ++i) order[i] = keys[i].index;
    return order;
}

std::vector<uint32_t> OrderByAddressAndTime(const CStatArray& hits, const CAddressIndex& addresses) {
    if (addresses.ids.size() != hits.size()) return OrderByAddressAndTime(hits);
    // Letters never count in an address number, so every id has one number: the numbers of the
    // distinct addresses are ranked, the hits bucketed by rank in line order (stable), and only a
    // bucket whose times are out of order gets sorted.
    const size_t n = hits.size();
    std::vector<uint32_t> numbers(addresses.count, 0);
    std::vector<uint8_t> known(addresses.count, 0);
    for (size_t i = 0; i < n; ++i) {
        const uint32_t id = addresses.ids[i];
        if (!known[id]) {
            known[id] = 1;
            numbers[id] = AddressToNumber(hits[i].Address());
        }
    }
    std::vector<uint32_t> sortedNumbers(numbers);
    std::sort(sortedNumbers.begin(), sortedNumbers.end());
    sortedNumbers.erase(std::unique(sortedNumbers.begin(), sortedNumbers.end()), sortedNumbers.end());
    std::vector<uint32_t> rank(addresses.count);
    for (uint32_t id = 0; id < addresses.count; ++id)
        rank[id] =
            static_cast<uint32_t>(std::lower_bound(sortedNumbers.begin(), sortedNumbers.end(), numbers[id]) -
                                  sortedNumbers.begin());
    std::vector<uint32_t> start(sortedNumbers.size() + 1, 0);
    for (size_t i = 0; i < n; ++i) ++start[rank[addresses.ids[i]] + 1];
    for (size_t r = 1; r < start.size(); ++r) start[r] += start[r - 1];
    std::vector<uint32_t> order(n);
    std::vector<uint32_t> fill(start.begin(), start.end() - 1);
    for (size_t i = 0; i < n; ++i) order[fill[rank[addresses.ids[i]]]++] = static_cast<uint32_t>(i);
    std::vector<time_t> times(n);
    for (size_t i = 0; i < n; ++i) times[i] = hits[i].m_time;
    for (size_t r = 0; r + 1 < start.size(); ++r) {
        const auto first = order.begin() + start[r], last = order.begin() + start[r + 1];
        const auto byTime = [&times](uint32_t a, uint32_t b) { return times[a] < times[b]; };
        if (!std::is_sorted(first, last, byTime)) std::stable_sort(first, last, byTime);
    }
    return order;
}

void SortByAddressAndTime(CStatArray& hits) {
    CStatArray sorted;
    sorted.reserve(hits.size());
    for (const uint32_t index : OrderByAddressAndTime(hits)) sorted.push_back(std::move(hits[index]));
    hits.swap(sorted);
}

std::string FloatToString(float value, int decimals) {
    if (decimals < 0) decimals = 0;
    // A float's exact decimal expansion ends within 150 places, so this text is exact, not rounded.
    char exact[512];
    std::snprintf(exact, sizeof exact, "%.160f", std::fabs(static_cast<double>(value)));
    std::string text(exact);
    const size_t point = text.find('.');
    std::string digits = text.substr(0, point) + text.substr(point + 1, static_cast<size_t>(decimals));
    if (text[point + 1 + static_cast<size_t>(decimals)] >= '5') {
        size_t i = digits.size();
        while (i > 0 && digits[i - 1] == '9') digits[--i] = '0';
        if (i == 0)
            digits.insert(digits.begin(), '1');
        else
            ++digits[i - 1];
    }
    std::string whole = digits.substr(0, digits.size() - static_cast<size_t>(decimals));
    if (whole == "0") whole.clear();
    return whole + "." + digits.substr(digits.size() - static_cast<size_t>(decimals));
}

CAddressIndex NumberAddresses(const CStatArray& hits) {
    CAddressIndex addresses;
    const size_t n = hits.size();
    addresses.ids.resize(n);
    CTextNumbering texts(std::min<size_t>(n, 1u << 16));
    // The groups: AddressToNumber once per address, numbered by the number's bytes.
    CTextIndex groupNumbers;
    const auto groupOf = [&](uint32_t number) {
        return groupNumbers.Intern(std::string_view(reinterpret_cast<const char*>(&number), sizeof number));
    };
    for (size_t i = 0; i < n; ++i) {
        const std::string_view address = hits[i].Address();
        uint32_t id = 0;
        bool isNew = false;
        const uint32_t spelling = texts.Add(address, id, isNew);
        addresses.ids[i] = id;
        if (isNew) {
            if (id == addresses.groups.size()) addresses.groups.push_back(groupOf(AddressToNumber(address)));
            if (addresses.noSeparator)
                addresses.noSeparator = address.find(kPairSeparator) == std::string_view::npos;
            // A second spelling of an address: from now on the exact numbers are kept per hit.
            if (spelling != id && addresses.spellings.empty()) {
                addresses.spellings.reserve(n);
                for (size_t k = 0; k < i; ++k) addresses.spellings.push_back(addresses.ids[k]);
            }
        }
        if (!addresses.spellings.empty()) addresses.spellings.push_back(spelling);
    }
    addresses.count = texts.CaselessCount();
    addresses.spellingCount = texts.ExactCount();
    addresses.groupCount = static_cast<uint32_t>(groupNumbers.Size());
    return addresses;
}

int PrepareBasicsReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME*, const SYSTEMTIME*) {
    CReportProgress progress;
    ReportCleanup cleanup;
    if (out) *out = nullptr;
    if (!LoadHits(hitLines, PageTreatment::StripAndFill, kHitAddress | kHitPage)) {
        StoreResult(out, "Insufficient memory");
        return 0;
    }

    // The unique addresses, numbered per hit for the visit counting.
    const CAddressIndex addresses = NumberAddresses(g_StatArray);

    std::string report;
    BeginTable(report, 2);
    AddTableTitle("General Statistics", report);
    ChartPreamble(chart, false);
    AddRow(report, 0, "Total page views", "RIGHT", static_cast<int>(g_StatArray.size()));
    AddRow(report, 1, "Unique visitors", "RIGHT", static_cast<int>(addresses.count));
    int visits = 0;
    if (!CountVisits(visits, &progress, addresses)) {
        StoreResult(out, "Cancelled by user");
        return 0;
    }
    AddRow(report, 2, "Total visits", "RIGHT", visits);
    AddRow(report, 3, "Return visitors", "RIGHT", CountReturnVisitors());
    AddRow(report, 4, "Average page views per visitor",
           FloatToString(AveragePageViewsPerVisitor(addresses), 2));
    AddRow(report, 5, "Average returns per visitor", FloatToString(AverageReturnsPerVisitor(), 2));
    AddRow(report, 6, "Average length per visit", AverageVisitLength(addresses));
    EndTable(report);
    report += "<BR><BR>";

    CountTimeBreakdown();

    const time_t now = g_pfnNow ? g_pfnNow() : std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    const int currentMonth = local.tm_mon + 1;  // 1..12: the table ends with the current month
    int monthOrder[12];
    for (int i = 0; i < 12; ++i) monthOrder[i] = (currentMonth + i) % 12;

    BeginTable(report, 2);
    AddTableTitle("Monthly Breakdown", report);
    for (int i = 0; i < 12; ++i)
        AddRow(report, i, kMonths[monthOrder[i]], "Right", g_MonthCounts[monthOrder[i]]);
    EndTable(report);
    report += "<BR><BR>";

    BeginTable(report, 2);
    AddTableTitle("Daily Breakdown", report);
    for (int i = 0; i < 7; ++i) AddRow(report, i, kWeekdays[i], "Right", g_WeekdayCounts[i]);
    EndTable(report);
    report += "<BR><BR>";

    BeginTable(report, 2);
    AddTableTitle("Hourly Breakdown", report);
    for (int k = 0; k < 24; ++k)
        AddRow(report, k, HourLabel((k + 1) % 24).c_str(), "Right", g_HourCounts[(k + 1) % 24]);
    EndTable(report);

    const bool hourly = IsOptionSelected(options, "Hourly Graph");
    const bool daily = !hourly && IsOptionSelected(options, "Daily Graph");
    const bool monthly = !hourly && !daily && IsOptionSelected(options, "Monthly Graph");
    if (chart) {
        if (hourly) {
            int32_t width = 0, height = 0;
            chart->GetClientSize(&width, &height);
            chart->SetWindowSize(width * 2, height);
        }
        ChartRowCount(chart, 24);
        chart->SetProp04(1);
        chart->SetProp1D("HITS");
        chart->SetProp04(0);
    }
    const std::string title = std::string(siteName ? siteName : "") + ";" +
                              (hourly  ? "Hourly"
                               : daily ? "Daily"
                                       : "Monthly") +
                              " Basic Statistics";
    ChartLayoutAfterRows(chart, title, false);
    if (hourly)
        for (int k = 1; k <= 24; ++k) ChartPoint(chart, k, HourLabel(k % 24), g_HourCounts[k % 24]);
    else if (daily)
        for (int k = 1; k <= 7; ++k) ChartPoint(chart, k, kWeekdays[k - 1], g_WeekdayCounts[k - 1]);
    else if (monthly)
        for (int k = 1; k <= 12; ++k)
            ChartPoint(chart, k, kMonths[monthOrder[k - 1]], g_MonthCounts[monthOrder[k - 1]]);

    StoreResult(out, report);
    return 1;
}

}  // namespace kpv
