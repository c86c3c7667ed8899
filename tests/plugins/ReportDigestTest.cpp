// Every report kind of every plug-in on a generated log of 100,000 hits, compared with SHA-256 digests
// of the output recorded earlier (result, text and every chart call): work on the reports' speed or
// memory must not move a single byte. VANTREL_UPDATE_GOLDEN=1 records the digests afresh.
#include <gtest/gtest.h>
#include <sodium.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "BasicsReport.h"
#include "BrowserReport.h"
#include "EntryExitReport.h"
#include "GeographyReport.h"
#include "HitLogGenerator.h"
#include "NetNamespace.h"
#include "PageHitReport.h"
#include "PluginModule.h"
#include "ProviderReport.h"
#include "RecordingChart.h"
#include "ReportTestUtil.h"
#include "SearchReport.h"
#include "SynthDns.h"
#include "TestDirs.h"
#include "geography/IpDbFile.h"

namespace {

const std::string kDigestFile = std::string(VANTREL_TEST_DATA) + "/plugins/report_digests.txt";

bool Updating() {
    const char* u = std::getenv("VANTREL_UPDATE_GOLDEN");
    return u && *u == '1';
}

// The hit lines as the host hands them over, with the NULL at the end.
struct GeneratedLog {
    std::vector<std::string> lines;
    std::vector<const char*> pointers;
    GeneratedLog() {
        HitLogOptions options;
        options.seed = 17;
        options.hits = 100000;
        CHitLogGenerator generator(options);
        lines.reserve(options.hits);
        for (size_t i = 0; i < options.hits; ++i) lines.push_back(generator.NextLine());
        for (const std::string& line : lines) pointers.push_back(line.c_str());
        pointers.push_back(nullptr);
    }
};
const GeneratedLog& Log() {
    static const GeneratedLog log;
    return log;
}

std::string Sha256(const std::string& bytes) {
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
    static const char kHex[] = "0123456789abcdef";
    std::string hex;
    for (unsigned char b : hash) {
        hex.push_back(kHex[b >> 4]);
        hex.push_back(kHex[b & 15]);
    }
    return hex;
}

std::map<std::string, std::string>& Recorded() {
    static std::map<std::string, std::string> digests = [] {
        std::map<std::string, std::string> read;
        std::ifstream in(kDigestFile);
        for (std::string line; std::getline(in, line);) {
            const size_t tab = line.rfind('\t');
            if (tab != std::string::npos) read[line.substr(0, tab)] = line.substr(tab + 1);
        }
        return read;
    }();
    return digests;
}

// Runs one report kind and checks (or records) the digest of everything it put out.
void Check(const std::string& kind, ReportBodyFn body, const char* options) {
    CRecordingChart chart;
    HGLOBAL out = nullptr;
    SYSTEMTIME from{}, to{};
    const int result = body(&chart, &out, "Digest Site", const_cast<const char**>(Log().pointers.data()),
                            options, &from, &to);
    std::string output = "result " + std::to_string(result) + "\n";
    output += out ? static_cast<const char*>(out) : "";
    std::free(out);
    for (const std::string& call : chart.calls) output += "\n" + call;
    const std::string digest = Sha256(output);
    if (Updating()) {
        Recorded()[kind] = digest;
        return;
    }
    const auto it = Recorded().find(kind);
    ASSERT_NE(it, Recorded().end()) << "no digest recorded for " << kind;
    EXPECT_EQ(digest, it->second) << kind << " (" << output.size() << " bytes of output)";
}

time_t FixedNow() {
    return 1136073600;  // 2006-01-01 00:00:00 UTC: the monthly table starts with February
}

class ReportDigests : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_GE(sodium_init(), 0); }
    static void TearDownTestSuite() {
        if (!Updating()) return;
        std::ofstream out(kDigestFile, std::ios::binary);
        for (const auto& [kind, digest] : Recorded()) out << kind << '\t' << digest << '\n';
    }
};

TEST_F(ReportDigests, Basics) {
    kpv::SetBasicsClock(&FixedNow);
    for (const char* options : {"Hourly Graph;", "Daily Graph;", "Monthly Graph;", ""})
        Check(std::string("Basics ") + options, &kpv::PrepareBasicsReport, options);
    kpv::SetBasicsClock(nullptr);
}

TEST_F(ReportDigests, Geography) {
    // A fixed database, so the digests do not follow the installed address data: every other first
    // octet split into two ranges over twelve codes, one of them without a name.
    IpDbFile db;
    db.codes = "USDEFRGBJPBRCNINRUCAAUZZ";
    for (int octet = 1; octet < 224; octet += 2) {
        db.records.push_back({IpDbFile::Ip(octet, 0, 0, 0), IpDbFile::Ip(octet, 99, 255, 255),
                              static_cast<uint16_t>(octet % 12)});
        db.records.push_back({IpDbFile::Ip(octet, 100, 0, 0), IpDbFile::Ip(octet, 199, 255, 255),
                              static_cast<uint16_t>((octet / 2) % 12)});
    }
    TempDir dir;
    db.Write(dir / "ip2cntry.dat");
    kpv::SetIpDatabasePath(dir / "ip2cntry.dat");
    for (const char* options :
         {"Top 10 Countries;", "Top 10 Countries;Top 30 Countries;All Countries;", "All Countries;", ""})
        Check(std::string("Geography ") + options, &kpv::PrepareGeographyReport, options);
    kpv::SetIpDatabasePath("");
}

TEST_F(ReportDigests, ClientInformation) {
    for (const char* options : {"Graph Browsers;", "Graph Operating Systems;All Browser Data;",
                                "Graph Browsers;Top 30 Client Addresses;Top 30 Referrers;",
                                "All Browser Data;All Client Addresses;All Referrers;"})
        Check(std::string("Browser ") + options, &kpv::PrepareClientReport, options);
}

TEST_F(ReportDigests, SearchEngines) {
    for (const char* options :
         {"Top 10 Search Engines;",
          "Top 10 Search Engines;All Search Engines;Top 10 Search Keywords;Top 30 Search Keywords;All "
          "Search Keywords;Top 10 Spider Robot Visits;All Spider Robot Visits;",
          "Top 10 Spider Robot Visits;All Spider Robot Visits;"})
        Check(std::string("Search ") + options, &kpv::PrepareSearchReport, options);
}

TEST_F(ReportDigests, EntryExit) {
    for (const char* options :
         {"", "Top 10 Entry/Exit pages;Top 30 Entry/Exit pages;",
          "Top 10 User Navigation Paths;Top 30 User Navigation Paths;All User Navigation Paths;"})
        Check(std::string("EntryExit ") + options, &kpv::PrepareEntryExitReport, options);
}

TEST_F(ReportDigests, PageHits) {
    for (const char* options : {"", "First 10 Only;", "Ascending;"})
        Check(std::string("PageHit ") + options, &kpv::PreparePageHitReport, options);
}

TEST_F(ReportDigests, Dump) {
    // Only the module has the dump report: it is run as the host runs it.
    PluginModule dump("KPVDump.so");
    ASSERT_TRUE(dump.Complete());
    static PFN_PREPARER preparer = dump.preparer;
    Check(
        "Dump",
        [](CFlpGrf* c, HGLOBAL* o, const char* s, const char** l, const char* opt, const SYSTEMTIME* f,
           const SYSTEMTIME* t) { return preparer(c, o, s, l, opt, f, t); },
        "");
}

// A real DNS server answers every reverse look-up (dnsmasq on loopback in a private network,
// synthesising a name for every address); without root or dnsmasq the case is skipped.
TEST_F(ReportDigests, Providers) {
    REQUIRE_PRIVATE_NETWORK();
    const std::string dnsmasq = FindProgram("dnsmasq");
    if (dnsmasq.empty()) GTEST_SKIP() << "dnsmasq is not installed";
    TempDir dir;
    ChildProcess dns;
    ASSERT_TRUE(dns.Start(SynthDnsArguments(dnsmasq, 5353), dir / "dns.out", dir / "dns.err"));
    ASSERT_TRUE(WaitForPort(5353, &dns)) << ReadTextFile(dir / "dns.err");
    kpv::CResolverSettings settings;
    settings.servers = "127.0.0.1:5353";
    settings.maxInFlight = 64;
    settings.useHostsFile = false;  // the machine's own hosts file must not change the digests
    kpv::SetResolverSettings(settings);
    for (const char* options : {"", "View Descending;"})
        Check(std::string("Provider ") + options, &kpv::PrepareProviderReport, options);
    kpv::SetResolverSettings(kpv::CResolverSettings{});
}

}  // namespace
