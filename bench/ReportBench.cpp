// The report path at 100k and 1M hits: hit lines for the plug-in, the raw dump plug-in's Preparer,
// the whole report page through the host, and the chart picture.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>

#include "ChartControl.h"
#include "HitLines.h"
#include "HitLoader.h"
#include "HitLogGenerator.h"
#include "Notifier.h"
#include "PluginArray.h"
#include "ReportGenerator.h"
#include "Site.h"

namespace fs = std::filesystem;

namespace {

const CSite& SiteWith(size_t hits) { return CachedBenchSite(hits, 7); }

// An application folder with the dump plug-in and the shipped templates.
struct BenchApp {
    std::string dir;
    CPluginArray plugins;
    CReportTemplates templates;
    BenchApp() {
        dir = (fs::temp_directory_path() / ("vantrel-report-bench-" + std::to_string(getpid()))).string();
        fs::create_directories(dir + "/Plugins");
        fs::create_directories(dir + "/Reports");
        const std::string app = VANTREL_APP_DIR;
        for (const char* f : {"Plugins/KPVDump.so", "Plugins/template.html", "Plugins/nographtemplate.html"})
            fs::copy_file(app + "/" + f, dir + "/" + f, fs::copy_options::overwrite_existing);
        plugins.LoadPlugins(dir + "/Plugins");
        templates.LoadTemplates(dir);
    }
    ~BenchApp() { fs::remove_all(dir); }
};

void BM_HitLinesBuild(benchmark::State& state) {
    const CSite& site = SiteWith(static_cast<size_t>(state.range(0)));
    CHitLines lines;
    for (auto _ : state) {
        lines.Build(site.m_arrStats, 0, INT32_MAX);
        benchmark::DoNotOptimize(lines.GetLines());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * site.m_arrStats.size()));
}

// The frame's hit loading inside a plug-in: every field (the client, search and entry/exit reports)
// or only the page (page hits); the records are freed as a report frees them.
void BM_FrameLoadHits(benchmark::State& state) {
    const CSite& site = SiteWith(static_cast<size_t>(state.range(0)));
    CHitLines lines;
    lines.Build(site.m_arrStats, 0, INT32_MAX);
    const unsigned fields = state.range(1) ? kpv::kHitAllFields : kpv::kHitPage;
    for (auto _ : state) {
        if (!kpv::LoadHits(lines.GetLines(), kpv::PageTreatment::Strip, fields))
            state.SkipWithError("no memory");
        kpv::CStatArray().swap(kpv::g_StatArray);
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * site.m_arrStats.size()));
}

// Hit lines, loading them in the plug-in and the dump text, through CReportPlugin::Prepare.
void BM_DumpPrepare(benchmark::State& state) {
    const CSite& site = SiteWith(static_cast<size_t>(state.range(0)));
    BenchApp app;
    CReportPlugin* dump = app.plugins.GetAt(app.plugins.FindByName("Debug Log Contents"));
    if (!dump) return state.SkipWithError("KPVDump.so did not load");
    CChartControl chart;
    chart.Create(300, 300);
    std::string result;
    for (auto _ : state) {
        if (!dump->Prepare(&chart, result, site, "", 0, INT32_MAX)) state.SkipWithError(result.c_str());
        benchmark::DoNotOptimize(result.data());
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * site.m_arrStats.size()));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * result.size()));
}

// The whole report as the user asks for it: plug-in, template, chart picture and page file.
void BM_DumpReportPage(benchmark::State& state) {
    CSite site = SiteWith(static_cast<size_t>(state.range(0)));
    BenchApp app;
    CStderrNotifier quiet;
    CScopedNotifier scope(&quiet);
    CReportGenerator generator(app.plugins, app.templates, app.dir);
    generator.SetSite(&site);
    const int dump = app.plugins.FindByName("Debug Log Contents");
    for (auto _ : state) {
        if (!generator.GenerateReport(TRUE, dump, "", 0, INT32_MAX)) state.SkipWithError("report failed");
        state.PauseTiming();
        fs::remove(generator.GetPagePath());
        fs::remove(generator.GetPicturePath());
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * site.m_arrStats.size()));
}

void BM_ChartPicture(benchmark::State& state) {
    CChartControl chart;
    chart.Create(600, 300);
    chart.SetProp50("Bench;Hourly Basic Statistics");
    chart.SetProp1D("HITS");
    for (int k = 1; k <= 24; ++k) {
        chart.SetCellData(k, 0, std::to_string(k - 1).c_str());
        chart.SetCellData(k, 1, k * 1234);
    }
    const std::string path = (fs::temp_directory_path() / "vantrel-chart-bench.gif").string();
    for (auto _ : state)
        if (!chart.ExportImage(path, 600, 300)) state.SkipWithError("no picture");
    fs::remove(path);
}

}  // namespace

BENCHMARK(BM_HitLinesBuild)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameLoadHits)
    ->ArgNames({"hits", "all_fields"})
    ->Args({100000, 1})
    ->Args({1000000, 1})
    ->Args({100000, 0})
    ->Args({1000000, 0})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpPrepare)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DumpReportPage)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ChartPicture)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
