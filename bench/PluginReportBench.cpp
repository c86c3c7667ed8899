// Report plug-ins from the host to the HTML, at 100k and 1M synthetic hits, one core.
//
// Basics and Page Hits run exactly as the program runs them: the built Plugins/KPV*.so loaded by the
// host wrapper, hit lines built from the site, Preparer into a real chart control, the text taken over.
// Providers runs the same steps with the module's analysis linked in, so that its resolver can be
// pointed at a local dnsmasq (private network namespace, root) that answers every reverse look-up
// from synthesised records; the time spent waiting for the resolver is reported apart ("dns_s") and
// subtracted ("report_s"). That wait also holds the client's own handling of the exchange, so
// report_s is short of the module's work: BM_PreparerProvider takes the process's CPU time instead.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

#include "ChartControl.h"
#include "HitLines.h"
#include "HitLoader.h"
#include "HitLogGenerator.h"
#include "NetNamespace.h"
#include "Progress.h"
#include "ProviderReport.h"
#include "ReportFrame.h"
#include "ReportPlugin.h"
#include "Site.h"
#include "SynthDns.h"

namespace {

const CSite& SiteWith(size_t hits) {
    return CachedBenchSite(hits, 7);
}

// With VANTREL_BENCH_HTML set to a folder, each report's text is written there, so that the output
// of two builds can be compared byte for byte.
void KeepHtml(const benchmark::State& state, const std::string& module, const std::string& html) {
    const char* dir = std::getenv("VANTREL_BENCH_HTML");
    if (!dir || !*dir) return;
    const std::string path = std::string(dir) + "/" + module + "-" + std::to_string(state.range(0)) + ".html";
    if (FILE* f = std::fopen(path.c_str(), "wb")) {
        std::fwrite(html.data(), 1, html.size(), f);
        std::fclose(f);
    }
}

void RunModule(benchmark::State& state, const char* module, const char* options) {
    const CSite& site = SiteWith(static_cast<size_t>(state.range(0)));
    CReportPlugin plugin;
    if (!plugin.Load(std::string(VANTREL_APP_DIR) + "/Plugins/" + module)) {
        state.SkipWithError(plugin.GetLastError().c_str());
        return;
    }
    CNullProgress progress;
    std::string html;
    for (auto _ : state) {
        CChartControl chart;
        chart.Create(300, 300);
        if (!plugin.Prepare(&chart, html, site, options, 0, 0x7fffffff, &progress))
            state.SkipWithError(html.c_str());
        benchmark::DoNotOptimize(html.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * site.m_arrStats.size()));
    state.counters["html_bytes"] = static_cast<double>(html.size());
    KeepHtml(state, module, html);
}

constexpr const char* kAllSearchTables =
    "Top 10 Search Engines;All Search Engines;Top 10 Search Keywords;Top 30 Search Keywords;All Search "
    "Keywords;Top 10 Spider Robot Visits;All Spider Robot Visits;";
constexpr const char* kAllClientTables =
    "Graph Browsers;All Browser Data;All Client Addresses;All Referrers;";

void BM_Basics(benchmark::State& state) {
    RunModule(state, "KPVBasics.so", "Hourly Graph;");
}
void BM_PageHit(benchmark::State& state) {
    RunModule(state, "KPVPageHit.so", "");
}
// The database is read from beside the running program: the build links it into bench/.
void BM_Geography(benchmark::State& state) {
    RunModule(state, "KPVGeography.so", "Top 10 Countries;Top 30 Countries;All Countries;");
}
void BM_Browser(benchmark::State& state) {
    RunModule(state, "KPVBrowser.so", "Graph Browsers;");
}
// Every visitor text in full: agents, addresses and referrers (tens of megabytes of HTML at 1M hits).
void BM_BrowserAllTables(benchmark::State& state) {
    RunModule(state, "KPVBrowser.so", kAllClientTables);
}
void BM_Search(benchmark::State& state) {
    RunModule(state, "KPVSearch.so", kAllSearchTables);
}
void BM_EntryExit(benchmark::State& state) {
    RunModule(state, "KPVEntryExit.so", "");
}

// The module's Preparer alone, on hit lines built once before the timing: the report's loading of the
// hits and its own work, without the host's part (hit lines, chart picture).
void RunPreparerOnly(benchmark::State& state, const char* module, const char* options) {
    const CSite& site = SiteWith(static_cast<size_t>(state.range(0)));
    const std::string path = std::string(VANTREL_APP_DIR) + "/Plugins/" + module;
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const auto preparer = handle ? reinterpret_cast<PFN_PREPARER>(dlsym(handle, "Preparer")) : nullptr;
    if (!preparer) {
        state.SkipWithError("module not loaded");
        return;
    }
    CHitLines lines;
    lines.Build(site.m_arrStats, 0, 0x7fffffff);
    for (auto _ : state) {
        CChartControl chart;
        chart.Create(300, 300);
        HGLOBAL out = nullptr;
        SYSTEMTIME from{}, to{};
        const int ok = preparer(&chart, &out, "Bench", lines.GetLines(), options, &from, &to);
        if (!ok) state.SkipWithError(out ? static_cast<const char*>(out) : "failed");
        std::free(out);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * site.m_arrStats.size()));
    dlclose(handle);
}

// The frame's loading alone, with the fields and page treatment of a module: what its Preparer spends
// before its own work.
void RunLoadOnly(benchmark::State& state, kpv::PageTreatment treatment, unsigned fields) {
    const CSite& site = SiteWith(static_cast<size_t>(state.range(0)));
    CHitLines lines;
    lines.Build(site.m_arrStats, 0, 0x7fffffff);
    for (auto _ : state) {
        kpv::LoadHits(lines.GetLines(), treatment, fields);
        kpv::CStatArray().swap(kpv::g_StatArray);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * site.m_arrStats.size()));
}

void BM_PreparerBasics(benchmark::State& state) {
    RunPreparerOnly(state, "KPVBasics.so", "Hourly Graph;");
}
void BM_LoadBasics(benchmark::State& state) {
    RunLoadOnly(state, kpv::PageTreatment::StripAndFill, kpv::kHitAddress | kpv::kHitPage);
}
void BM_PreparerPageHit(benchmark::State& state) {
    RunPreparerOnly(state, "KPVPageHit.so", "");
}
void BM_LoadPageHit(benchmark::State& state) {
    RunLoadOnly(state, kpv::PageTreatment::None, kpv::kHitPage);
}
void BM_PreparerGeography(benchmark::State& state) {
    RunPreparerOnly(state, "KPVGeography.so", "Top 10 Countries;Top 30 Countries;All Countries;");
}
void BM_LoadGeography(benchmark::State& state) {
    RunLoadOnly(state, kpv::PageTreatment::Fill, kpv::kHitAddress);
}
void BM_PreparerBrowser(benchmark::State& state) {
    RunPreparerOnly(state, "KPVBrowser.so", "Graph Browsers;");
}
void BM_LoadBrowser(benchmark::State& state) {
    RunLoadOnly(state, kpv::PageTreatment::Strip, kpv::kHitAgent);
}
void BM_PreparerBrowserAllTables(benchmark::State& state) {
    RunPreparerOnly(state, "KPVBrowser.so", kAllClientTables);
}
void BM_LoadBrowserAllTables(benchmark::State& state) {
    RunLoadOnly(state, kpv::PageTreatment::Strip, kpv::kHitAgent | kpv::kHitAddress | kpv::kHitReferrer);
}
void BM_PreparerSearch(benchmark::State& state) {
    RunPreparerOnly(state, "KPVSearch.so", kAllSearchTables);
}
void BM_LoadSearch(benchmark::State& state) {
    RunLoadOnly(state, kpv::PageTreatment::Fill, kpv::kHitReferrer | kpv::kHitAgent);
}
void BM_PreparerEntryExit(benchmark::State& state) {
    RunPreparerOnly(state, "KPVEntryExit.so", "");
}
void BM_LoadEntryExit(benchmark::State& state) {
    RunLoadOnly(state, kpv::PageTreatment::Fill, kpv::kHitAddress | kpv::kHitPage);
}
void BM_LoadProvider(benchmark::State& state) {
    RunLoadOnly(state, kpv::PageTreatment::Strip, kpv::kHitAddress);
}

// dnsmasq on 127.0.0.1:5353 of a private network, synthesising a PTR record for every address:
// 32 provider domains, one per /5 network.
bool StartDns(ChildProcess& dns, std::string& why) {
    if (!EnterPrivateNetwork(&why)) return false;
    const std::string dnsmasq = FindProgram("dnsmasq");
    if (dnsmasq.empty()) {
        why = "dnsmasq is not installed";
        return false;
    }
    if (!dns.Start(SynthDnsArguments(dnsmasq, 5353)) || !WaitForPort(5353, &dns)) {
        why = "dnsmasq did not start";
        return false;
    }
    kpv::CResolverSettings settings;
    settings.servers = "127.0.0.1:5353";
    settings.useHostsFile = false;
    settings.maxInFlight = 64;
    kpv::SetResolverSettings(settings);
    return true;
}

ChildProcess* DnsServer(std::string& why) {
    static ChildProcess server;
    static std::string reason;
    static const bool started = StartDns(server, reason);
    why = reason;
    return started ? &server : nullptr;
}

// CPU seconds (user and system) a process has used so far.
double ProcessCpuSeconds(pid_t pid) {
    const std::string path = "/proc/" + std::to_string(pid) + "/stat";
    FILE* f = std::fopen(path.c_str(), "r");
    if (!f) return 0;
    char buffer[1024] = {};
    const size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // Fields 14 and 15 (utime, stime) follow the command name's closing parenthesis.
    const char* p = std::strrchr(buffer, ')');
    unsigned long utime = 0, stime = 0;
    if (!p || std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2)
        return 0;
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// CPU seconds this process has spent in the kernel (its socket calls).
double SystemCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_stime.tv_sec) + static_cast<double>(usage.ru_stime.tv_usec) / 1e6;
}

// The Providers Preparer alone on hit lines built beforehand, timed as the CPU of this process: the
// loading of the hits (BM_LoadProvider) and the module's own work, which includes the client side of
// every DNS exchange (c-ares, the socket calls). The server answers in its own process: its CPU
// ("server_cpu_s"), the part of this process's CPU spent in the kernel is "sys_s" (on loopback a
// send also carries the packet into the server's socket), and the time the resolver waited ("dns_s", wall
// clock, which also holds the client's processing of the answers) are shown apart.
void BM_PreparerProvider(benchmark::State& state) {
    std::string why;
    ChildProcess* server = DnsServer(why);
    if (!server) {
        state.SkipWithError(why.c_str());
        return;
    }
    const CSite& site = SiteWith(static_cast<size_t>(state.range(0)));
    CHitLines lines;
    lines.Build(site.m_arrStats, 0, 0x7fffffff);
    double dnsSeconds = 0, serverSeconds = 0, systemSeconds = 0;
    for (auto _ : state) {
        const double serverBefore = ProcessCpuSeconds(server->pid());
        const double systemBefore = SystemCpuSeconds();
        CChartControl chart;
        chart.Create(300, 300);
        HGLOBAL out = nullptr;
        SYSTEMTIME from{}, to{};
        const int ok = kpv::RunPreparer(&kpv::PrepareProviderReport, &chart, &out, "Bench", lines.GetLines(),
                                        "View Descending;", &from, &to);
        if (!ok) state.SkipWithError(out ? static_cast<const char*>(out) : "failed");
        std::free(out);
        dnsSeconds += kpv::LastResolverWaitSeconds();
        serverSeconds += ProcessCpuSeconds(server->pid()) - serverBefore;
        systemSeconds += SystemCpuSeconds() - systemBefore;
    }
    state.counters["sys_s"] = benchmark::Counter(systemSeconds, benchmark::Counter::kAvgIterations);
    state.counters["dns_s"] = benchmark::Counter(dnsSeconds, benchmark::Counter::kAvgIterations);
    state.counters["server_cpu_s"] = benchmark::Counter(serverSeconds, benchmark::Counter::kAvgIterations);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * site.m_arrStats.size()));
}

void BM_Provider(benchmark::State& state) {
    std::string why;
    if (!DnsServer(why)) {
        state.SkipWithError(why.c_str());
        return;
    }
    const CSite& site = SiteWith(static_cast<size_t>(state.range(0)));
    CHitLines lines;
    std::string html;
    double dnsSeconds = 0, totalSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        CChartControl chart;
        chart.Create(300, 300);
        lines.Build(site.m_arrStats, 0, 0x7fffffff);
        HGLOBAL out = nullptr;
        SYSTEMTIME from{}, to{};
        const int ok = kpv::RunPreparer(&kpv::PrepareProviderReport, &chart, &out, site.m_strSiteName.c_str(),
                                        lines.GetLines(), "View Descending;", &from, &to);
        lines.Clear();
        html = out ? static_cast<const char*>(out) : "";
        std::free(out);
        if (!ok) state.SkipWithError(html.c_str());
        totalSeconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        dnsSeconds += kpv::LastResolverWaitSeconds();
    }
    state.counters["report_s"] =
        benchmark::Counter(totalSeconds - dnsSeconds, benchmark::Counter::kAvgIterations);
    state.counters["dns_s"] = benchmark::Counter(dnsSeconds, benchmark::Counter::kAvgIterations);
    state.counters["html_bytes"] = static_cast<double>(html.size());
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * site.m_arrStats.size()));
    KeepHtml(state, "KPVProvider.so", html);
}

}  // namespace

BENCHMARK(BM_Basics)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PageHit)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Geography)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Browser)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_BrowserAllTables)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Search)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_EntryExit)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreparerBasics)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadBasics)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreparerPageHit)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadPageHit)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreparerGeography)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadGeography)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreparerBrowser)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadBrowser)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreparerBrowserAllTables)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(5000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LoadBrowserAllTables)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(5000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_PreparerSearch)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_LoadSearch)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreparerEntryExit)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(5000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LoadEntryExit)
    ->Arg(100000)
    ->Arg(1000000)
    ->Arg(5000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK(BM_LoadProvider)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_PreparerProvider)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->MeasureProcessCPUTime();
BENCHMARK(BM_Provider)
    ->Arg(100000)
    ->Arg(1000000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2)
    ->UseRealTime();

BENCHMARK_MAIN();
