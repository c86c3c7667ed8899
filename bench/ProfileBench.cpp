// Profile file load and save, and hit-line parsing (one line, and a whole log file as the program
// reads it), at 100k and 1M hits.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <map>
#include <string>

#include "Archive.h"
#include "AtomicFile.h"
#include "HitLogGenerator.h"
#include "HitLogParser.h"
#include "Notifier.h"
#include "Site.h"

namespace {
// Input is prepared ahead of the timed loop, with the hit count taken from the registered
// argument, and SetCounters then turns hits and bytes into rates. The profile benchmarks start
// from the site that SiteWith gets for a count and seed 42, while the parsing ones generate their
// own log lines. Files lie in the temporary folder under a per-process name and are unlinked after
// the loop, once their size has been read.
const CSite& SiteWith(size_t hits) {
    return CachedBenchSite(hits, 42);
}

std::string TempPath(const char* name) {
    // An unset or empty TMPDIR falls back to /tmp. The process number keeps concurrent runs apart:
    // with TMPDIR unset, process 812 and "load.kpv" give /tmp/vantrel-bench-812-load.kpv.
    const char* dir = std::getenv("TMPDIR");
    return std::string(dir && *dir ? dir : "/tmp") + "/vantrel-bench-" + std::to_string(getpid()) + "-" +
           name;
}

void SetCounters(benchmark::State& state, size_t hits, size_t bytes) {
    // The library expects totals over all iterations and divides by the time itself: 5 iterations
    // of 100000 hits are passed as 500000 items.
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * hits));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The whole save: encoding, writing through a temporary file, fsync and rename.
void BM_ProfileSaveToFile(benchmark::State& state) {
    // A copy, because SiteWith hands out a const reference and the site is saved here as a
    // non-const object.
    CSite site = SiteWith(static_cast<size_t>(state.range(0)));
    std::string path = TempPath("save.kpv"), error;
    for (auto _ : state)
        if (!site.SaveToFile(path, &error)) state.SkipWithError(error.c_str());
    struct stat st {};
    stat(path.c_str(), &st);
    SetCounters(state, site.m_arrStats.size(), static_cast<size_t>(st.st_size));
    unlink(path.c_str());
}

void BM_ProfileLoadFromFile(benchmark::State& state) {
    CSite site = SiteWith(static_cast<size_t>(state.range(0)));
    std::string path = TempPath("load.kpv"), error;
    if (!site.SaveToFile(path, &error)) state.SkipWithError(error.c_str());
    struct stat st {};
    stat(path.c_str(), &st);
    // One object serves all iterations, so from the second on the load meets a site that already
    // holds the hits of the previous one.
    CSite loaded;
    for (auto _ : state) {
        if (!loaded.LoadFromFile(path, error)) state.SkipWithError(error.c_str());
        benchmark::DoNotOptimize(loaded.m_arrStats.size());
    }
    SetCounters(state, loaded.m_arrStats.size(), static_cast<size_t>(st.st_size));
    unlink(path.c_str());
}

// Encoding alone, into memory.
void BM_ProfileStoreInMemory(benchmark::State& state) {
    const CSite& site = SiteWith(static_cast<size_t>(state.range(0)));
    std::string bytes;
    for (auto _ : state) {
        bytes.clear();
        CArchive ar = CArchive::IntoString(bytes);
        // The cast avoids copying the shared site. It relies on Serialize only reading the site
        // when the archive is a storing one.
        const_cast<CSite&>(site).Serialize(ar);
    }
    SetCounters(state, site.m_arrStats.size(), bytes.size());
}

void BM_HitLineParse(benchmark::State& state) {
    HitLogOptions options;
    options.hits = static_cast<size_t>(state.range(0));
    CHitLogGenerator gen(options);
    std::vector<std::string> lines(options.hits);
    size_t bytes = 0;
    // The assignment runs first, so size() is that of the new line. Line ends are not counted
    // here, whereas the file benchmark counts them.
    for (std::string& line : lines) bytes += (line = gen.NextLine()).size();
    CRecordingNotifier quiet;
    // Declared after the notifier it points to, so it is destroyed first and the notifier outlives
    // its use.
    CScopedNotifier scope(&quiet);
    for (auto _ : state) {
        // A new converter per iteration keeps times worked out in one pass from speeding up the
        // next.
        CLocalTimeConverter times;
        CStat hit;
        for (const std::string& line : lines) benchmark::DoNotOptimize(hit.ParseLogLine(line, &times));
    }
    SetCounters(state, lines.size(), bytes);
}

// A local hit log read into an empty profile's hits, as the retrieval and the local read do.
void BM_HitLogFileParse(benchmark::State& state) {
    HitLogOptions options;
    options.hits = static_cast<size_t>(state.range(0));
    CHitLogGenerator gen(options);
    std::string log;
    for (size_t i = 0; i < options.hits; ++i) (log += gen.NextLine()) += '\n';
    const std::string path = TempPath("trafalyx.log");
    if (!WriteFileAtomic(path, log)) state.SkipWithError("cannot write the log");
    for (auto _ : state) {
        // The array and the flag start afresh in each iteration; otherwise hits could pile up from
        // one read to the next.
        CStatArray stats;
        BOOL modified = FALSE;
        if (!ParseLogFile(path, stats, modified)) state.SkipWithError("cannot read the log");
        benchmark::DoNotOptimize(stats.size());
    }
    SetCounters(state, options.hits, log.size());
    unlink(path.c_str());
}
}  // namespace

BENCHMARK(BM_ProfileSaveToFile)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileLoadFromFile)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ProfileStoreInMemory)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HitLineParse)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_HitLogFileParse)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
