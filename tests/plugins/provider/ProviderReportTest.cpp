/*
 * Tests the report that resolves client addresses to host names and counts distinct addresses per
 * provider, the last two labels of the name. Small tests check the text helpers and an unusable
 * resolver; the fixture then runs whole reports against a dnsmasq process on loopback. Its ports
 * stand for three kinds of server: one that answers, one that stays silent and one that refuses.
 * Resolver settings, the progress window and the address and provider lists outlive a single
 * report, so the tests set or reset them around each run and check that the lists end up empty
 * after a failed or cancelled one.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

#include "../RecordingChart.h"
#include "../ReportTestUtil.h"
#include "NetNamespace.h"
#include "ProviderReport.h"
#include "ReverseResolver.h"
#include "SynthDns.h"
#include "TestDirs.h"

using namespace kpv;

namespace {

std::string Hit(const std::string& address) {
    return "2026-03-04 10:00:00|" + address + "|/x|-|Agent";
}

std::string Ptr(const std::string& dotted, const std::string& name) {
    unsigned a, b, c, d;
    std::sscanf(dotted.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    return "--ptr-record=" + std::to_string(d) + "." + std::to_string(c) + "." + std::to_string(b) + "." +
           std::to_string(a) + ".in-addr.arpa," + name;
}

TEST(ProviderNames, LastTwoLabels) {
    // The provider is what follows the second dot from the end, or the whole name when there are
    // fewer than two dots. Empty labels count too: "a.b.c." has an empty last label, so the result
    // is "c.".
    struct Case {
        const char* host;
        const char* provider;
        int dots;
    } cases[] = {{"www.a.example.com", "example.com", 3},
                 {"mail.example.com", "example.com", 2},
                 {"example.net", "example.net", 1},
                 {"nodot", "nodot", 0},
                 {"", "", 0},
                 {"a..b", ".b", 2},
                 {".", ".", 1},
                 {"..", ".", 2},
                 {".a.b", "a.b", 2},
                 {"a.b.c.", "c.", 3}};
    for (const Case& c : cases) {
        EXPECT_EQ(ProviderOfHostName(c.host), c.provider) << c.host;
        EXPECT_EQ(CountDots(c.host), c.dots) << c.host;
    }
}

TEST(ProviderNames, AddressesReadAsTheSystemParserReadsThem) {
    const std::string texts[] = {"1.2.3.4",
                                 "0.0.0.0",
                                 "255.255.255.255",
                                 "192.168.100.200",
                                 "10.0.0.256",
                                 "010.1.1.1",
                                 "1.2.3.08",
                                 "0x7f.0.0.1",
                                 "127.1",
                                 "1.2.3",
                                 "1.2.3.4.5",
                                 "1.2.3.4 ",
                                 "1.2.3.4 x",
                                 " 1.2.3.4",
                                 "1..3.4",
                                 "1.2.3.",
                                 "",
                                 "a.b.c.d",
                                 "1234.1.1.1",
                                 "4294967295",
                                 "1.2.3.0004",
                                 std::string("1.2.3.4\0", 8)};
    for (const std::string& t : texts) EXPECT_EQ(AddressOfText(t), inet_addr(t.c_str())) << t;
}

TEST(ProviderReportResolver, UnusableResolverIsAnErrorNotUnknown) {
    CResolverSettings bad;
    bad.servers = "no server here";
    SetResolverSettings(bad);
    auto r = RunReport(&PrepareProviderReport, nullptr, {Hit("192.0.2.1")}, "");
    // The settings apply beyond this report, so the defaults are put back right after the run. The
    // result must be 0 with a message, since counting each address as unknown would look like a
    // valid report.
    SetResolverSettings(CResolverSettings{});
    EXPECT_EQ(r.result, 0);
    EXPECT_TRUE(r.text.starts_with("Name resolver unavailable: ")) << r.text;
    EXPECT_EQ(g_AddressList.GetSize() + g_ProviderList.GetSize(), 0);
}

// A real DNS server (dnsmasq) with PTR records on a loopback port of a private network, and a silent
// UDP port that never answers.
class ProviderReport : public ::testing::Test {
protected:
    static constexpr int kDnsPort = 5353;
    // The port after this one, 5355, is bound by nothing in the fixture and serves as the refusing
    // server.
    static constexpr int kSilentPort = 5354;

    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        const std::string dnsmasq = FindProgram("dnsmasq");
        if (dnsmasq.empty()) GTEST_SKIP() << "dnsmasq is not installed";
        std::vector<std::string> argv = DnsmasqArguments(dnsmasq, kDnsPort);
        for (const auto& [address, name] : Records()) argv.push_back(Ptr(address, name));
        ASSERT_TRUE(m_dns.Start(argv, m_dir.path() + "/dns.out", m_dir.path() + "/dns.err"));
        // Queries sent before dnsmasq listens would be refused and counted as unknown, so the
        // tests start only once the port is open.
        ASSERT_TRUE(WaitForPort(kDnsPort, &m_dns)) << ReadTextFile(m_dir.path() + "/dns.err");

        // Bound but never read: queries are accepted by the system and get no answer, so look-ups
        // run into their timeout. On an unbound port they would be refused at once.
        m_silent = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in sa{};
        sa.sin_family = AF_INET;
        sa.sin_port = htons(kSilentPort);
        sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(m_silent, reinterpret_cast<sockaddr*>(&sa), sizeof sa), 0);
        UseServer(kDnsPort, 1000);
        SetProgressWindow(nullptr);
    }
    void TearDown() override {
        // gtest calls this even when SetUp skipped or failed, hence the check of the socket below.
        // The window is detached because a test's local progress recorder is already destroyed by
        // now.
        SetProgressWindow(nullptr);
        SetResolverSettings(CResolverSettings{});
        if (m_silent >= 0) close(m_silent);
    }
    // A single try keeps the wait for a silent server close to timeoutMs, and without the hosts
    // file the names can come only from the chosen server. Call it before the report it is meant
    // for.
    static void UseServer(int port, int timeoutMs) {
        CResolverSettings s;
        s.servers = "127.0.0.1:" + std::to_string(port);
        s.timeoutMs = timeoutMs;
        s.tries = 1;
        s.useHostsFile = false;
        SetResolverSettings(s);
    }
    static std::vector<std::pair<std::string, std::string>> Records() {
        std::vector<std::pair<std::string, std::string>> r = {{"192.0.2.1", "www.a.example.com"},
                                                              {"192.0.2.2", "mail.example.com"},
                                                              {"192.0.2.3", "example.net"},
                                                              {"192.0.2.4", "nodot"}};
        // Each address gets a provider of its own, p0.test to p24.test, which is more than the
        // chart shows.
        for (int i = 0; i < 25; ++i)
            r.push_back({"198.51.100." + std::to_string(10 + i), "h.p" + std::to_string(i) + ".test"});
        // Answers of other shapes: a name ending as the question does, letter case and "_", two
        // records for one address (the resolver's parser reports the last).
        r.insert(r.end(), {{"192.0.2.20", "gw.in-addr.arpa"},
                           {"192.0.2.21", "Host_1-A.Example.ORG"},
                           {"192.0.2.22", "first.example"},
                           {"192.0.2.22", "second.example"}});
        return r;
    }
    // Fixture hits: 192.0.2.5 has no record, one address is not an address, one is empty.
    static std::vector<std::string> Mixed() {
        return {Hit("192.0.2.1"), Hit("192.0.2.2"), Hit("192.0.2.1"), Hit("192.0.2.3"),
                Hit("192.0.2.4"), Hit("192.0.2.5"), Hit("not-an-ip"), Hit("")};
    }

    // Declared before the process, so it is destroyed after it: the server's output files live in
    // this directory.
    TempDir m_dir;
    ChildProcess m_dns;
    int m_silent = -1;
};

TEST_F(ProviderReport, GoldenAscendingAndDescending) {
    CRecordingChart chart;
    auto r = RunReport(&PrepareProviderReport, &chart, Mixed(), "", "Site");
    ASSERT_EQ(r.result, 1) << r.text;
    EXPECT_EQ(Rows(r.text),
              (std::vector<std::pair<std::string, std::string>>{
                  {"example.net", "1"}, {"nodot", "1"}, {"example.com", "2"}, {"*Unknown*", "3"}}));
    EXPECT_TRUE(MatchesGolden(r.text, VANTREL_TEST_DATA "/plugins/provider_golden.html"));
    auto expected = ExpectedPreamble();
    Append(expected, ExpectedLayout(5, "Site; Provider Data", false));
    Append(expected, ExpectedPoint(1, "example.net", 1));
    Append(expected, ExpectedPoint(2, "nodot", 1));
    Append(expected, ExpectedPoint(3, "example.com", 2));
    Append(expected, ExpectedPoint(4, "*Unknown*", 3));
    EXPECT_EQ(chart.calls, expected);

    // The two providers with a count of 1 keep the same order in both directions; only the counts
    // are reversed.
    r = RunReport(&PrepareProviderReport, &chart, Mixed(), "View Descending;");
    EXPECT_EQ(Rows(r.text),
              (std::vector<std::pair<std::string, std::string>>{
                  {"*Unknown*", "3"}, {"example.com", "2"}, {"example.net", "1"}, {"nodot", "1"}}));
}

TEST_F(ProviderReport, MoreThanTwentyProvidersInTheChart) {
    std::vector<std::string> lines;
    // Address i is hit i + 1 times, 325 lines in all, yet each provider must show 1. A report that
    // counted hits would put p24.test first with 25.
    for (int i = 0; i < 25; ++i)
        for (int k = 0; k <= i; ++k) lines.push_back(Hit("198.51.100." + std::to_string(10 + i)));
    CRecordingChart chart;
    auto r = RunReport(&PrepareProviderReport, &chart, lines, "View Descending;");
    ASSERT_EQ(r.result, 1) << r.text;
    auto rows = Rows(r.text);
    ASSERT_EQ(rows.size(), 25u);
    for (const auto& row : rows) EXPECT_EQ(row.second, "1");  // distinct addresses, not hits
    EXPECT_EQ(rows[0].first, "p0.test");
    EXPECT_EQ(chart.Points(), 20);
    EXPECT_TRUE(chart.Has("prop 52 I2:21"));
}

TEST_F(ProviderReport, ProgressPerAddress) {
    CRecordingProgress progress;
    SetProgressWindow(&progress.wnd);
    auto r = RunReport(&PrepareProviderReport, nullptr, Mixed(), "");
    ASSERT_EQ(r.result, 1);
    // Seven distinct addresses: 0, 14, 28, 42, 57, 71, 85.
    std::vector<std::pair<unsigned, uintptr_t>> expected = {{WM_PROGRESS_SHOW, 0},
                                                            {WM_PROGRESS_QUERYCANCEL, 0}};
    // Step i of 7 is shown as i * 100 / 7, rounded down, so step 4 gives 57. Each step is followed
    // by one cancel query; a look-up slow enough to be checked while waiting would add more and
    // break the exact match.
    for (uintptr_t pos : {0, 14, 28, 42, 57, 71, 85}) {
        expected.push_back({WM_PROGRESS_SETPOS, pos});
        expected.push_back({WM_PROGRESS_QUERYCANCEL, 0});
    }
    expected.push_back({WM_PROGRESS_HIDE, 0});
    EXPECT_EQ(progress.messages, expected);
}

TEST_F(ProviderReport, ResolverNamesAsTheServerGivesThem) {
    CResolverSettings settings;
    settings.servers = "127.0.0.1:" + std::to_string(kDnsPort);
    settings.useHostsFile = false;
    CReverseResolver resolver(settings);
    ASSERT_TRUE(resolver.Init(nullptr));
    // The name ending in in-addr.arpa must come through as an answer, and the mixed-case one is
    // expected in lower case. An address without a record gives an empty name, not an error.
    const std::pair<const char*, const char*> cases[] = {{"192.0.2.1", "www.a.example.com"},
                                                         {"192.0.2.20", "gw.in-addr.arpa"},
                                                         {"192.0.2.21", "host_1-a.example.org"},
                                                         {"192.0.2.22", "first.example"},
                                                         {"192.0.2.5", ""}};
    std::vector<uint32_t> addresses;
    for (const auto& c : cases) addresses.push_back(inet_addr(c.first));
    // Wait takes a position in this list, so the addresses must be in the same order as the cases.
    resolver.SetAddresses(addresses);
    for (size_t i = 0; i < std::size(cases); ++i) {
        bool cancelled = false;
        EXPECT_EQ(resolver.Wait(i, nullptr, 200, cancelled), cases[i].second) << cases[i].first;
    }
}

TEST_F(ProviderReport, SilentServerTimesOutAsUnknown) {
    // A timeout is no failure of the report: it still returns 1 and counts the three addresses as
    // *Unknown*, unlike a resolver that cannot be set up, which returns 0.
    UseServer(kSilentPort, 300);
    const auto start = std::chrono::steady_clock::now();
    auto r = RunReport(&PrepareProviderReport, nullptr,
                       {Hit("192.0.2.1"), Hit("192.0.2.2"), Hit("192.0.2.3")}, "");
    const auto elapsed = std::chrono::steady_clock::now() - start;
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(Rows(r.text), (std::vector<std::pair<std::string, std::string>>{{"*Unknown*", "3"}}));
    EXPECT_LT(elapsed, std::chrono::seconds(3));  // the look-ups wait side by side
}

// Nothing listens on the port: the refusals end the look-ups without waiting out their time.
TEST_F(ProviderReport, RefusedServerIsUnknownWithoutWaiting) {
    // With a timeout of 20 s, a single look-up that waited it out would break the 5 s limit below.
    UseServer(kSilentPort + 1, 20000);
    std::vector<std::string> lines;
    for (int i = 0; i < 100; ++i) lines.push_back(Hit("198.51.100." + std::to_string(i)));
    const auto start = std::chrono::steady_clock::now();
    auto r = RunReport(&PrepareProviderReport, nullptr, lines, "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    ASSERT_EQ(r.result, 1);
    EXPECT_EQ(Rows(r.text), (std::vector<std::pair<std::string, std::string>>{{"*Unknown*", "100"}}));
}

TEST_F(ProviderReport, CancelStopsAtOnceThenACleanReport) {
    // The server never answers and a look-up would wait 20 s: Cancel during the wait ends the report.
    UseServer(kSilentPort, 20000);
    CRecordingProgress progress;
    progress.cancelAtQuery = 2;  // start, step 0, then the first check while waiting
    SetProgressWindow(&progress.wnd);
    const auto start = std::chrono::steady_clock::now();
    auto r = RunReport(&PrepareProviderReport, nullptr, Mixed(), "");
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(r.result, 0);
    EXPECT_EQ(r.text, "Cancelled by user");
    EXPECT_EQ(progress.Count(WM_PROGRESS_HIDE), 1u);
    // The lists are global, so anything a cancelled run left behind would be counted by the next
    // report.
    EXPECT_EQ(g_AddressList.GetSize() + g_ProviderList.GetSize(), 0);

    // Cancel at the first step.
    CRecordingProgress first;
    // Queries are counted from 0: the first comes before any step, and number 1 follows position
    // 0, so exactly one position is sent.
    first.cancelAtQuery = 1;
    SetProgressWindow(&first.wnd);
    r = RunReport(&PrepareProviderReport, nullptr, Mixed(), "");
    EXPECT_EQ(r.text, "Cancelled by user");
    EXPECT_EQ(first.Count(WM_PROGRESS_SETPOS), 1u);

    // The next report, with the real server, counts only its own hits.
    UseServer(kDnsPort, 1000);
    SetProgressWindow(nullptr);
    r = RunReport(&PrepareProviderReport, nullptr, {Hit("192.0.2.2")}, "");
    ASSERT_EQ(r.result, 1);
    // Exactly one address: rows left from the cancelled runs would add providers or raise this
    // count.
    EXPECT_EQ(Rows(r.text), (std::vector<std::pair<std::string, std::string>>{{"example.com", "1"}}));
}

}  // namespace
