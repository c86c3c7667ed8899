#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <map>

#include "../../common/ScopedEnv.h"
#include "../../common/TestTime.h"
#include "../RecordingChart.h"
#include "../ReportTestUtil.h"
#include "BasicsReport.h"

using namespace kpv;

namespace {

time_t g_fixedNow = 0;
time_t FixedNow() {
    return g_fixedNow;
}

std::string Hit(const char* when, const char* address, const char* page) {
    return std::string(when) + "|" + address + "|" + page + "|http://ref.example/|Agent/1.0";
}

// The worked example: A (10.0.0.1) and B (10.0.0.2) on one day.
const std::vector<std::string> kWorked = {
    Hit("2026-05-12 10:00:00", "10.0.0.1", "/x"), Hit("2026-05-12 10:10:00", "10.0.0.2", "/y"),
    Hit("2026-05-12 10:20:00", "10.0.0.1", "/y"), Hit("2026-05-12 11:30:00", "10.0.0.1", "/x"),
    Hit("2026-05-12 11:40:00", "10.0.0.2", "/y")};

class BasicsReport : public ::testing::Test {
protected:
    void SetUp() override {
        g_fixedNow = LocalTime(2026, 5, 20, 12, 0, 0);
        SetBasicsClock(&FixedNow);
        SetProgressWindow(nullptr);
    }
    void TearDown() override {
        SetBasicsClock(nullptr);
        SetProgressWindow(nullptr);
    }
    // General statistics: the seven values, in row order.
    static std::vector<std::string> General(const std::string& html) {
        auto cells = CellTexts(html);
        std::vector<std::string> v;
        for (int i = 0; i < 7; ++i) v.push_back(cells.at(2 * i + 1));
        return v;
    }
    CRecordingChart chart;
};

TEST_F(BasicsReport, WorkedExample) {
    auto r = RunReport(&PrepareBasicsReport, &chart, kWorked, "Monthly Graph;");
    ASSERT_EQ(r.result, 1) << r.text;
    EXPECT_EQ(General(r.text), (std::vector<std::string>{"5", "2", "4", "2", "1.50", "1.00", "0:05:00"}));
    auto cells = CellTexts(r.text);
    EXPECT_EQ(cells[0], "Total page views");
    EXPECT_EQ(cells[12], "Average length per visit");
    EXPECT_TRUE(MatchesGolden(r.text, VANTREL_TEST_DATA "/plugins/basics_worked.html"));
}

TEST_F(BasicsReport, GeneralStatisticsCases) {
    struct Case {
        const char* name;
        std::vector<std::string> lines;
        std::vector<std::string> expected;
    } cases[] = {
        {"no hits", {}, {"0", "0", "0", "0", ".00", ".00", "0:00:00"}},
        {"one hit",
         {Hit("2026-05-12 10:00:00", "10.0.0.1", "/x")},
         {"1", "1", "1", "0", "1.00", ".00", "0:00:00"}},
        {"3599 s apart is one visit",
         {Hit("2026-05-12 10:00:00", "10.0.0.1", "/x"), Hit("2026-05-12 10:59:59", "10.0.0.1", "/x")},
         {"2", "1", "1", "0", "1.00", ".00", "0:59:59"}},
        {"3600 s apart is two visits",
         {Hit("2026-05-12 10:00:00", "10.0.0.1", "/x"), Hit("2026-05-12 11:00:00", "10.0.0.1", "/x")},
         {"2", "1", "2", "1", "1.00", "1.00", "0:00:00"}},
        {"half-hourly for three hours is one visit",
         {Hit("2026-05-12 10:00:00", "10.0.0.1", "/a"), Hit("2026-05-12 10:30:00", "10.0.0.1", "/b"),
          Hit("2026-05-12 11:00:00", "10.0.0.1", "/c"), Hit("2026-05-12 11:30:00", "10.0.0.1", "/a"),
          Hit("2026-05-12 12:00:00", "10.0.0.1", "/b"), Hit("2026-05-12 12:30:00", "10.0.0.1", "/c"),
          Hit("2026-05-12 13:00:00", "10.0.0.1", "/A")},
         {"7", "1", "1", "0", "3.00", ".00", "3:00:00"}},
        // The first hit in address order has an empty address: it still starts a visit, so the
        // visit lengths are 600 s and 1800 s.
        {"empty address first",
         {Hit("2026-05-12 10:00:00", "", "/x"), Hit("2026-05-12 10:00:00", "10.0.0.1", "/x"),
          Hit("2026-05-12 10:10:00", "", "/y"), Hit("2026-05-12 10:30:00", "10.0.0.1", "/x")},
         {"4", "2", "2", "0", "1.50", ".00", "0:20:00"}},
        // Host names differing in case: separate in the last-seen map (two visits), one visitor.
        {"names differing in case",
         {Hit("2026-05-12 10:00:00", "Host.A", "/x"), Hit("2026-05-12 10:10:00", "host.a", "/x")},
         {"2", "1", "2", "1", "1.00", "1.00", "0:10:00"}},
        // An address holding the pair separator: the pairs of "a\xADb" and of "a" share the address
        // part "a", so two pairs over one address part.
        {"separator inside an address",
         {Hit("2026-05-12 10:00:00",
              "a\xAD"
              "b",
              "/c"),
          Hit("2026-05-12 10:01:00", "a", "b\xAD/d")},
         {"2", "2", "2", "0", "2.00", ".00", "0:00:00"}},
        // Hits out of time order: a negative difference is no gap.
        {"older hit after newer",
         {Hit("2026-05-12 12:00:00", "10.0.0.1", "/x"), Hit("2026-05-12 10:00:00", "10.0.0.1", "/x")},
         {"2", "1", "1", "0", "1.00", ".00", "0:00:00"}},  // sorted by time: 2 h apart
    };
    for (const Case& c : cases) {
        auto r = RunReport(&PrepareBasicsReport, &chart, c.lines, "Monthly Graph;");
        ASSERT_EQ(r.result, 1) << c.name;
        EXPECT_EQ(General(r.text), c.expected) << c.name;
    }
}

TEST_F(BasicsReport, EmptyAddressRunsSplitOnHourGaps) {
    // Two hits without an address two hours apart are two visits of length 0 in the visit walk.
    auto r = RunReport(&PrepareBasicsReport, &chart,
                       {Hit("2026-05-12 10:00:00", "", "/x"), Hit("2026-05-12 10:20:00", "", "/x"),
                        Hit("2026-05-12 12:20:00", "", "/x")},
                       "");
    EXPECT_EQ(General(r.text)[6], "0:10:00");  // 1200 s over two visits
}

TEST_F(BasicsReport, BreakdownsRotateMonthsAndNameHours) {
    auto r =
        RunReport(&PrepareBasicsReport, &chart,
                  {Hit("2024-05-03 14:10:00", "10.0.0.1", "/x"), Hit("2026-01-05 00:10:00", "10.0.0.1", "/x"),
                   Hit("2026-05-12 14:59:59", "10.0.0.2", "/x")},
                  "");
    auto cells = CellTexts(r.text);
    ASSERT_EQ(cells.size(), 2u * (7 + 12 + 7 + 24));
    // Monthly: run in May, starts with June and ends with May; the May of 2024 counts there too.
    EXPECT_EQ(cells[14], "Jun");
    EXPECT_EQ(cells[14 + 2 * 7], "Jan");
    EXPECT_EQ(cells[14 + 2 * 7 + 1], "1");
    EXPECT_EQ(cells[14 + 2 * 11], "May");
    EXPECT_EQ(cells[14 + 2 * 11 + 1], "2");
    // Daily: Sunday first; 2024-05-03 was a Friday, 2026-01-05 a Monday, 2026-05-12 a Tuesday.
    const size_t daily = 14 + 24;
    EXPECT_EQ(cells[daily], "Sunday");
    EXPECT_EQ(cells[daily + 2 * 1 + 1], "1");
    EXPECT_EQ(cells[daily + 2 * 2 + 1], "1");
    EXPECT_EQ(cells[daily + 2 * 5 + 1], "1");
    // Hourly: 1AM first, Midnight last, 14:00 is 2PM.
    const size_t hourly = daily + 14;
    std::vector<std::string> labels;
    for (int k = 0; k < 24; ++k) labels.push_back(cells[hourly + 2 * k]);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"1AM", "2AM",  "3AM",  "4AM",  "5AM", "6AM",  "7AM",  "8AM",
                                        "9AM", "10AM", "11AM", "Noon", "1PM", "2PM",  "3PM",  "4PM",
                                        "5PM", "6PM",  "7PM",  "8PM",  "9PM", "10PM", "11PM", "Midnight"}));
    EXPECT_EQ(cells[hourly + 2 * 13 + 1], "2");  // 2PM
    EXPECT_EQ(cells[hourly + 2 * 23 + 1], "1");  // Midnight
    EXPECT_EQ(r.text.find("Right\"> <FONT") != std::string::npos, true);
    EXPECT_TRUE(r.text.ends_with("</TABLE>\n"));
}

TEST_F(BasicsReport, ChartSequences) {
    const std::vector<std::string> lines = {Hit("2026-05-12 14:10:00", "10.0.0.1", "/x"),
                                            Hit("2026-05-17 09:00:00", "10.0.0.1", "/x")};
    auto prefix = [](std::vector<std::string> v) {
        Append(v, {"prop 52 I2:24", "prop 4 I4:1", "prop 29 TEXT:HITS", "prop 4 I4:0"});
        return v;
    };
    {  // Daily: 24 rows, 7 points Sunday..Saturday, no widening.
        CRecordingChart c;
        RunReport(&PrepareBasicsReport, &c, lines, "Daily Graph;Monthly Graph;", "Site <1>");
        auto expected = prefix(ExpectedPreamble(false));
        Append(expected, ExpectedLayout(-1, "Site <1>;Daily Basic Statistics", false));
        const char* days[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
        const int counts[] = {1, 0, 1, 0, 0, 0, 0};
        for (int k = 1; k <= 7; ++k) Append(expected, ExpectedPoint(k, days[k - 1], counts[k - 1]));
        EXPECT_EQ(c.calls, expected);
    }
    {  // Hourly: widened to twice the client width first, 24 points from 1AM to Midnight.
        CRecordingChart c;
        c.clientWidth = 300;
        c.clientHeight = 300;
        RunReport(&PrepareBasicsReport, &c, lines, "Hourly Graph;", "S");
        auto expected = ExpectedPreamble(false);
        Append(expected, {"getclientsize", "setwindowsize 600x300"});
        expected = prefix(expected);
        Append(expected, ExpectedLayout(-1, "S;Hourly Basic Statistics", false));
        const char* hours[] = {"1AM", "2AM",  "3AM",  "4AM",  "5AM", "6AM",  "7AM",  "8AM",
                               "9AM", "10AM", "11AM", "Noon", "1PM", "2PM",  "3PM",  "4PM",
                               "5PM", "6PM",  "7PM",  "8PM",  "9PM", "10PM", "11PM", "Midnight"};
        for (int k = 1; k <= 24; ++k)
            Append(expected, ExpectedPoint(k, hours[k - 1], k == 9 || k == 14 ? 1 : 0));
        EXPECT_EQ(c.calls, expected);
    }
    {  // Monthly, in table order (June first when run in May).
        CRecordingChart c;
        RunReport(&PrepareBasicsReport, &c, lines, "Monthly Graph;", "S");
        auto expected = prefix(ExpectedPreamble(false));
        Append(expected, ExpectedLayout(-1, "S;Monthly Basic Statistics", false));
        const char* months[] = {"Jun", "Jul", "Aug", "Sep", "Oct", "Nov",
                                "Dec", "Jan", "Feb", "Mar", "Apr", "May"};
        for (int k = 1; k <= 12; ++k) Append(expected, ExpectedPoint(k, months[k - 1], k == 12 ? 2 : 0));
        EXPECT_EQ(c.calls, expected);
    }
    {  // No graph option: title says Monthly, no points.
        CRecordingChart c;
        RunReport(&PrepareBasicsReport, &c, lines, "", "S");
        auto expected = prefix(ExpectedPreamble(false));
        Append(expected, ExpectedLayout(-1, "S;Monthly Basic Statistics", false));
        EXPECT_EQ(c.calls, expected);
    }
}

TEST_F(BasicsReport, ProgressPerHitAndCancel) {
    CRecordingProgress progress;
    SetProgressWindow(&progress.wnd);
    auto r = RunReport(&PrepareBasicsReport, &chart, kWorked, "");
    ASSERT_EQ(r.result, 1);
    // SHOW, QUERYCANCEL, then SETPOS/QUERYCANCEL per hit (0, 20, 40, 60, 80), HIDE.
    std::vector<std::pair<unsigned, uintptr_t>> expected = {{WM_PROGRESS_SHOW, 0},
                                                            {WM_PROGRESS_QUERYCANCEL, 0}};
    for (uintptr_t pos : {0, 20, 40, 60, 80}) {
        expected.push_back({WM_PROGRESS_SETPOS, pos});
        expected.push_back({WM_PROGRESS_QUERYCANCEL, 0});
    }
    expected.push_back({WM_PROGRESS_HIDE, 0});
    EXPECT_EQ(progress.messages, expected);

    // Cancel at the third hit: the message, result 0, the dialog hidden once.
    CRecordingProgress cancelling;
    cancelling.cancelAtQuery = 3;
    SetProgressWindow(&cancelling.wnd);
    r = RunReport(&PrepareBasicsReport, &chart, kWorked, "");
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.text, "Cancelled by user");
    EXPECT_EQ(cancelling.Count(WM_PROGRESS_HIDE), 1u);
    EXPECT_EQ(cancelling.messages.back().first, (unsigned)WM_PROGRESS_HIDE);
    EXPECT_EQ(cancelling.Count(WM_PROGRESS_SETPOS), 3u);
    EXPECT_EQ(g_PageViewPairs.GetSize(), 0);
    EXPECT_TRUE(g_StatArray.empty());

    // A report after the cancel counts only its own hits.
    SetProgressWindow(nullptr);
    r = RunReport(&PrepareBasicsReport, &chart, {kWorked[0]}, "");
    EXPECT_EQ(General(r.text), (std::vector<std::string>{"1", "1", "1", "0", "1.00", ".00", "0:00:00"}));
}

TEST(FloatToString, RoundsHalvesAwayFromZero) {
    struct Case {
        float value;
        const char* text;
    } cases[] = {
        {1.5f, "1.50"},   {2.333f, "2.33"}, {12.345f, "12.35"},       {0.0f, ".00"}, {1.125f, "1.13"},
        {1.0f, "1.00"},   {0.999f, "1.00"}, {99.999f, "100.00"},      {0.5f, ".50"}, {3.0f / 7, ".43"},
        {2.675f, "2.67"}, {1.115f, "1.12"}, {1234567.f, "1234567.00"}};
    for (const Case& c : cases) EXPECT_EQ(FloatToString(c.value, 2), c.text) << c.value;
}

TEST(AddressToNumber, DottedAndOtherTexts) {
    EXPECT_EQ(AddressToNumber("10.0.0.1"), 0x0A000001u);
    EXPECT_EQ(AddressToNumber("200.1.2.3"), 0xC8010203u);
    EXPECT_EQ(AddressToNumber(" 1. 2.3.4"), 0x01020304u);
    EXPECT_EQ(AddressToNumber("host.example.com"), 0u);
    EXPECT_EQ(AddressToNumber(""), 0u);
    EXPECT_EQ(AddressToNumber("1.2"), 0x01020000u);
    EXPECT_EQ(AddressToNumber("256.0.0.1"), 0x00000001u);  // 32-bit wrap-around
}

// Records of given times and addresses, loaded from lines this object keeps for their lifetime.
struct Stats {
    std::vector<std::pair<time_t, std::string>> wanted;
    std::vector<std::string> texts;
    std::vector<const char*> ptrs;
    void Add(time_t t, const char* address) { wanted.emplace_back(t, address); }
    CStatArray Load() {
        for (const auto& w : wanted) texts.push_back("2000-01-01 00:00:00|" + w.second);
        for (const std::string& text : texts) ptrs.push_back(text.c_str());
        ptrs.push_back(nullptr);
        EXPECT_TRUE(LoadHits(ptrs.data(), PageTreatment::None, kHitAddress));
        CStatArray hits = g_StatArray;
        for (size_t i = 0; i < hits.size(); ++i) hits[i].m_time = wanted[i].first;
        return hits;
    }
};

TEST(OrderByAddressAndTime, NumberedOrderMatchesTheComparisonSort) {
    // Case variants share a number, different texts may share one too ("01.2.3.4", "1.2.3.4x", host
    // names give 0), and times of one address may come out of line order.
    const char* addresses[] = {"1.2.3.4", "Host.example", "01.2.3.4",   "host.EXAMPLE", "9.9.9.9", "1.2.3.4x",
                               "",        "1.2.3.4",      "other.host", "0.0.0.0"};
    Stats stats;
    for (int i = 0; i < 60; ++i) stats.Add(1000 + (i * 37) % 23 * 600, addresses[(i * 7) % 10]);
    const CStatArray hits = stats.Load();
    const CAddressIndex index = NumberAddresses(hits);
    EXPECT_EQ(index.count, 8u);  // the case variants of the host name are one address
    EXPECT_EQ(index.spellingCount, 9u);
    EXPECT_EQ(index.groupCount, 3u);  // 1.2.3.4 (with 01.2.3.4 and 1.2.3.4x), 9.9.9.9, and 0
    EXPECT_EQ(OrderByAddressAndTime(hits, index), OrderByAddressAndTime(hits));
}

// The counts of the report against a straight reading of the rules (counter lists, an exact-text
// last-seen map, a comparison sort), on hits mixing letter case, addresses of equal number, empty
// addresses, times out of order and, in one round, the pair separator inside an address.
TEST(BasicsAnalysis, AgreesWithStraightCounting) {
    const char* addresses[] = {"10.0.0.1", "10.0.0.2", "Host.Example", "host.example", "01.2.3.4",
                               "1.2.3.4",  "",         "other.HOST",   "OTHER.host",   "9.8.7.6",
                               "1.2.3.4x", "200.1.1.1"};
    const char* pages[] = {"/a", "/A", "/b/c", "/B/C", "/x", ""};
    for (int round = 0; round < 4; ++round) {
        std::srand(static_cast<unsigned>(round + 1));
        std::vector<std::string> lines;
        time_t t = LocalTime(2026, 5, 12, 0, 0, 0);
        for (int i = 0; i < 400; ++i) {
            t += std::rand() % 5 == 0 ? 3000 + std::rand() % 1200 : std::rand() % 300;
            // Rounds 1 and 3 put some hits before their predecessors.
            const time_t when = round % 2 == 1 && std::rand() % 7 == 0 ? t - 1800 : t;
            std::string address = addresses[std::rand() % 12];
            if (round == 3 && std::rand() % 9 == 0) address += "\xAD/a";
            char date[32];
            std::tm tm{};
            localtime_r(&when, &tm);
            std::strftime(date, sizeof date, "%Y-%m-%d %H:%M:%S", &tm);
            lines.push_back(Hit(date, address.c_str(), pages[std::rand() % 6]));
        }
        std::vector<const char*> pointers;
        for (const std::string& line : lines) pointers.push_back(line.c_str());
        pointers.push_back(nullptr);
        ASSERT_TRUE(LoadHits(pointers.data(), PageTreatment::StripAndFill, kHitAddress | kHitPage));
        const CStatArray& hits = g_StatArray;

        CKeyValueArray unique, pairs, visitsPerAddress;
        std::map<std::string_view, time_t> lastSeen;
        int visits = 0;
        for (size_t i = 0; i < hits.size(); ++i) {
            unique.AddToValue(hits[i].Address(), 1);
            pairs.AddToValue(std::string(hits[i].Address()) + "\xAD" + std::string(hits[i].Page()), 1);
            bool newVisit = i == 0;
            if (i > 0 && hits[i].m_time - hits[i - 1].m_time >= 3600) {
                lastSeen.clear();
                newVisit = true;
            }
            const auto seen = lastSeen.find(hits[i].Address());
            if (seen == lastSeen.end() || hits[i].m_time - seen->second >= 3600) newVisit = true;
            lastSeen[hits[i].Address()] = hits[i].m_time;
            if (newVisit) {
                ++visits;
                visitsPerAddress.AddToValue(hits[i].Address(), 1);
            }
        }
        int returning = 0, returns = 0;
        for (int k = 0; k < visitsPerAddress.GetSize(); ++k) {
            const int v = std::atoi(std::string(visitsPerAddress.GetValueAt(k)).c_str());
            if (v > 1) {
                ++returning;
                returns += v - 1;
            }
        }
        pairs.Sort(true, false, false);
        int pairAddresses = 0;
        for (int k = 0; k < pairs.GetSize(); ++k) {
            const std::string_view key = pairs.GetKeyAt(k), address = key.substr(0, key.find('\xAD'));
            const std::string_view before =
                k == 0 ? std::string_view()
                       : pairs.GetKeyAt(k - 1).substr(0, pairs.GetKeyAt(k - 1).find('\xAD'));
            if (k == 0 || CKeyValueArray::CompareEntriesNoCase(address, before) != 0) ++pairAddresses;
        }
        CStatArray sorted(hits);
        std::stable_sort(sorted.begin(), sorted.end(), [](const CStat& a, const CStat& b) {
            return CompareHitsByAddressAndTime(a, b) < 0;
        });
        long long lengthVisits = 0, total = 0;
        time_t start = 0;
        for (size_t i = 0; i < sorted.size(); ++i) {
            if (i == 0 ||
                CKeyValueArray::CompareEntriesNoCase(sorted[i].Address(), sorted[i - 1].Address()) != 0 ||
                sorted[i].m_time - sorted[i - 1].m_time >= 3600) {
                ++lengthVisits;
                if (i > 0) total += sorted[i - 1].m_time - start;
                start = sorted[i].m_time;
            }
        }
        total += sorted.back().m_time - start;
        const long long average = total / lengthVisits;
        char length[32];
        std::snprintf(length, sizeof length, "%lld:%02lld:%02lld", average / 3600, average / 60 % 60,
                      average % 60);

        const CAddressIndex index = NumberAddresses(hits);
        int counted = 0;
        ASSERT_TRUE(CountVisits(counted, nullptr, index));
        EXPECT_EQ(index.count, static_cast<uint32_t>(unique.GetSize())) << round;
        EXPECT_EQ(counted, visits) << round;
        EXPECT_EQ(CountReturnVisitors(), returning) << round;
        EXPECT_EQ(AverageReturnsPerVisitor(), returning ? static_cast<float>(returns) / returning : 0.0f)
            << round;
        EXPECT_EQ(g_PageViewPairCount, pairs.GetSize()) << round;
        EXPECT_EQ(AveragePageViewsPerVisitor(index), static_cast<float>(pairs.GetSize()) / pairAddresses)
            << round;
        EXPECT_EQ(AverageVisitLength(index), total ? std::string(length) : "0:00:00") << round;
    }
    CStatArray().swap(g_StatArray);
}

TEST(CountTimeBreakdown, AgreesWithLocaltimeAcrossClockChanges) {
    // The converter's day cache against a conversion per hit, in zones with daylight saving, with a
    // half-hour offset, with a half-hour change and with leap seconds, over both changes, in order
    // and shuffled.
    for (const char* zone :
         {"Europe/Berlin", "Asia/Kolkata", "America/St_Johns", "Australia/Lord_Howe", "right/Europe/Berlin"}) {
        ScopedTimeZone tz(zone);
        // Lord Howe Island moves its clocks by half an hour, in April and October.
        for (const time_t start : {LocalTime(2026, 3, 28, 12, 0, 0), LocalTime(2026, 10, 24, 12, 0, 0),
                                   LocalTime(2026, 4, 4, 12, 0, 0), LocalTime(2026, 10, 3, 12, 0, 0)}) {
            Stats stats;
            for (time_t t = start; t < start + 2 * 86400; t += 599) stats.Add(t, "1.1.1.1");
            CStatArray hits = stats.Load();
            for (size_t i = 0; i + 7 < hits.size(); i += 11) std::swap(hits[i].m_time, hits[i + 7].m_time);
            int hours[24] = {}, days[7] = {}, months[12] = {};
            for (const CStat& hit : hits) {
                std::tm tm{};
                localtime_r(&hit.m_time, &tm);
                ++hours[tm.tm_hour];
                ++days[tm.tm_wday];
                ++months[tm.tm_mon];
            }
            g_StatArray = hits;
            CountTimeBreakdown();
            EXPECT_TRUE(std::equal(std::begin(hours), std::end(hours), g_HourCounts)) << zone;
            EXPECT_TRUE(std::equal(std::begin(days), std::end(days), g_WeekdayCounts)) << zone;
            EXPECT_TRUE(std::equal(std::begin(months), std::end(months), g_MonthCounts)) << zone;
        }
    }
    CStatArray().swap(g_StatArray);
}

}  // namespace
