// A whole unattended run as cron starts it, at 100k and 1M hits: start-up (definitions, plug-ins,
// templates), profile load under its lock, the Basics report over all hits, and the profile save.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <map>
#include <string>

#include "AppCommandLineInfo.h"
#include "HitLogGenerator.h"
#include "MainApp.h"
#include "Notifier.h"
#include "ShellTestUtil.h"

namespace {

class QuietUi : public CHeadlessShellUi {
public:
    void OpenPage(const std::string& page) override { m_strPage = page; }
    std::string m_strPage;
};

void BM_UnattendedReportRun(benchmark::State& state) {
    const size_t hits = static_cast<size_t>(state.range(0));
    TempDir app, work;
    shelltest::MakeAppFolder(app.path());
    const std::string profile = work / "bench.kpv";
    {
        HitLogOptions options;
        options.hits = hits;
        options.seed = 42;
        CSite site;
        site.m_strSiteName = "Bench";
        site.m_strDomain = options.siteHost;
        site.m_arrStats = CHitLogGenerator::Generate(options);
        shelltest::SaveSite(std::move(site), profile);
    }
    const char* argv[] = {"vantrel", "-profile", profile.c_str(), "-plugin", "basics:", "-time", "all"};
    CAppCommandLineInfo info;
    info.ParseArgs(7, argv);
    CStderrNotifier notifier;
    CScopedNotifier scope(&notifier);
    for (auto _ : state) {
        QuietUi ui;
        CMainApp mainApp;
        mainApp.m_strAppDir = app.path();
        if (mainApp.InitInstance(info, ui) != 0) {
            state.SkipWithError("the run failed");
            break;
        }
        state.PauseTiming();
        std::filesystem::remove(ui.m_strPage);  // a fresh page name each time
        state.ResumeTiming();
    }
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * hits));
}

}  // namespace

BENCHMARK(BM_UnattendedReportRun)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
