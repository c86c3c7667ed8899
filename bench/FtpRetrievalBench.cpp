// Retrieval of a 1,000,000-line hit log from a real vsftpd on loopback: download, parse, append, and
// the deletion on the server. Needs root (private network and mount namespaces) and vsftpd.
#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <memory>

#include "FtpSession.h"
#include "HitLogGenerator.h"
#include "Notifier.h"
#include "Site.h"
#include "VsftpdServer.h"

namespace {

constexpr size_t kHits = 1000000;

// Owned by main and shared by the benchmarks, so the log is generated and written once and not per
// run.
struct Fixture {
    VsftpdServer server;
    TempDir work;
    std::string master;  // the generated log, linked into place before each run
    size_t bytes = 0;
    std::string error;
};

// Benchmark functions receive nothing but a State, so main leaves a pointer to its fixture here
// before it runs them.
Fixture* g_fixture = nullptr;

// Puts the log on the server under a name outside cgi-bin. The folder made here is the one
// MakeSite and PlaceLog name, so the three must agree. The fixed seed keeps the log the same from
// one run of the program to the next.
bool Prepare(Fixture& f) {
    if (!f.server.Start(&f.error) || !f.server.MakeDir("cgi-bin")) return false;
    HitLogOptions options;
    options.hits = kHits;
    options.seed = 42;
    CHitLogGenerator generator(options);
    std::string text;
    for (size_t i = 0; i < kHits; ++i) {
        text += generator.NextLine();
        text += '\n';
    }
    f.bytes = text.size();
    f.master = "master.log";
    return f.server.WriteFile(f.master, text);
}

CSite MakeSite(const Fixture& f) {
    CSite site;
    site.m_strDomain = f.server.host();
    site.m_strUser = f.server.user();
    site.m_strPassword = f.server.password();
    site.m_strFolder = f.server.home() + "/cgi-bin";
    return site;
}

// A hard link needs no copying, and renaming or deleting it on the server leaves the data under
// master.log for the next iteration. link() fails when the name exists, so an iteration has to
// clear it before this is called again.
void PlaceLog(const Fixture& f) {
    link(f.server.PathOf(f.master).c_str(), f.server.PathOf("cgi-bin/trafalyx.log").c_str());
}

// Counts the whole log for each iteration, so a run of 3 reports its rates over 3,000,000 hits.
void SetCounters(benchmark::State& state, size_t bytes) {
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kHits));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}

// The whole retrieval as the main dialog runs it: RetrieveStats (logon, rename, ASCII download,
// parse, append) and RemoveStatsFile.
void BM_RetrieveAndRemove(benchmark::State& state) {
    Fixture& f = *g_fixture;
    CRecordingNotifier quiet;
    CScopedNotifier scope(&quiet);
    for (auto _ : state) {
        state.PauseTiming();
        PlaceLog(f);
        // A new profile per iteration: RetrieveStats appends, so a reused one would hold 2,000,000
        // hits after the second pass and fail the check against kHits.
        CSite site = MakeSite(f);
        state.ResumeTiming();
        std::string error;
        if (!site.RetrieveStats(error, FALSE) || !site.RemoveStatsFile(error))
            state.SkipWithError(error.c_str());
        if (site.m_arrStats.size() != kHits) state.SkipWithError("hits missing");
        state.PauseTiming();
        site = CSite();  // freeing a million records is not part of the retrieval
        state.ResumeTiming();
    }
    SetCounters(state, f.bytes);
}

// The transfer alone, ASCII (with line-end conversion) and binary.
void BM_Download(benchmark::State& state) {
    Fixture& f = *g_fixture;
    const BOOL binary = state.range(0) != 0;
    std::string local = f.work / "copy";
    for (auto _ : state) {
        // Logon and logoff lie inside the timed loop, so they count in the figure along with the
        // transfer.
        CFtpSession ftp;
        FtpLogonInfo info;
        info.strHost = f.server.host();
        info.strUser = f.server.user();
        info.strPassword = f.server.password();
        info.bPassive = TRUE;
        if (!ftp.LogOnToServer(info) || !ftp.TransferFile(f.master, local, TRUE, binary))
            state.SkipWithError(ftp.m_strReply.c_str());
        ftp.LogOffServer();
    }
    SetCounters(state, f.bytes);
    state.SetLabel(binary ? "binary" : "ascii");
}

// Parsing and appending alone, from the local copy.
void BM_ParseLocalLog(benchmark::State& state) {
    Fixture& f = *g_fixture;
    std::string path = f.server.PathOf(f.master);
    CSite::SetOpenFileChooser([&](const std::string&, std::string& chosen) {
        chosen = path;
        return TRUE;
    });
    for (auto _ : state) {
        CSite site;
        std::string error;
        if (!site.RetrieveStats(error, TRUE)) state.SkipWithError(error.c_str());
        state.PauseTiming();
        site = CSite();
        state.ResumeTiming();
    }
    SetCounters(state, f.bytes);
}

}  // namespace

// One pass handles a million lines, so the number of passes is fixed at three and not searched for
// by the library.
BENCHMARK(BM_RetrieveAndRemove)->Unit(benchmark::kMillisecond)->Iterations(3);
// Arg(0) is the ASCII run and Arg(1) the binary one, read back through state.range(0).
BENCHMARK(BM_Download)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ParseLocalLog)->Unit(benchmark::kMillisecond)->Iterations(3);

int main(int argc, char** argv) {
    std::string why;
    // Comes before Prepare starts the server, so that the server process and this client share the
    // private network.
    if (!EnterPrivateNetwork(&why)) {
        std::fprintf(stderr, "ftp_bench: private network: %s\n", why.c_str());
        return 1;
    }
    if (!(why = VsftpdServer::WhyUnavailable()).empty()) {
        std::fprintf(stderr, "ftp_bench: vsftpd: %s\n", why.c_str());
        return 1;
    }
    auto fixture = std::make_unique<Fixture>();
    if (!Prepare(*fixture)) {
        std::fprintf(stderr, "ftp_bench: %s\n", fixture->error.c_str());
        return 1;
    }
    g_fixture = fixture.get();
    // Files written under relative names land in the scratch directory from here on.
    if (chdir(fixture->work.path().c_str()) != 0) return 1;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
