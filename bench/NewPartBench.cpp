// Where the new part of a downloaded hit log begins: the common path (continued from the checked
// tail) with and without the marks of the last lines, and the search of a trimmed log, by its size.
#include <benchmark/benchmark.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "HitLogGenerator.h"
#include "NewPart.h"

namespace {

std::string Log(size_t lines) {
    HitLogOptions options;
    options.seed = 42;
    options.hits = lines;
    CHitLogGenerator generator(options);
    std::string log;
    for (size_t i = 0; i < lines; ++i) log += generator.NextLine() + "\n";
    return log;
}

// The copy: data in a memory file.
struct CCopy {
    explicit CCopy(const std::string& data) : fd(memfd_create("copy", MFD_CLOEXEC)) {
        if (write(fd, data.data(), data.size()) != static_cast<ssize_t>(data.size())) fd = -1;
        got.fd = fd;
        got.end = static_cast<off_t>(data.size());
    }
    ~CCopy() { close(fd); }
    int fd;
    CDownload got;
};

CLogMark MarkOf(const std::string& part) {
    CCopy copy(part);
    return NewPart(LogKind::kLive, "/cgi-bin/trafalyx.log", CLogMark{}, copy.got).next;
}

// A read in place (kLive, marks of the last lines made) or of a held log (kHeld, none) continued from
// the checked tail with range(0) new lines: the common path.
void Continued(benchmark::State& state, LogKind kind) {
    const std::string part = Log(1000), added = Log(1000 + static_cast<size_t>(state.range(0))).substr(part.size());
    const CLogMark mark = MarkOf(part);
    CCopy copy(part.substr(part.size() - kCheckedTail) + added);
    copy.got.from = mark.bytes - kCheckedTail;
    for (auto _ : state) {
        const CNewPart found = NewPart(kind, "/cgi-bin/trafalyx.log", mark, copy.got);
        if (found.verdict != CNewPart::Verdict::kNew) state.SkipWithError("not continued");
        benchmark::DoNotOptimize(found);
    }
}
void BM_ContinuedInPlace(benchmark::State& state) {
    Continued(state, LogKind::kLive);
}
void BM_ContinuedHeld(benchmark::State& state) {
    Continued(state, LogKind::kHeld);
}

// A log read in place whose oldest half was removed, downloaded whole (range(0) lines): the part read
// is looked for at every line end.
void BM_TrimmedSearched(benchmark::State& state) {
    const size_t lines = static_cast<size_t>(state.range(0));
    const std::string log = Log(lines);
    const CLogMark mark = MarkOf(log.substr(0, log.find('\n', log.size() * 3 / 4) + 1));  // 3/4 read
    size_t cut = 0;
    for (size_t i = 0; i < lines / 2; ++i) cut = log.find('\n', cut) + 1;
    const std::string trimmed = log.substr(cut);
    CCopy copy(trimmed);
    for (auto _ : state) {
        const CNewPart found = NewPart(LogKind::kLive, "/cgi-bin/trafalyx.log", mark, copy.got);
        if (!found.found) state.SkipWithError("not found");
        benchmark::DoNotOptimize(found);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * trimmed.size()));
}

}  // namespace

BENCHMARK(BM_ContinuedInPlace)->Arg(1)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ContinuedHeld)->Arg(1)->Arg(1000)->Arg(100000);
BENCHMARK(BM_TrimmedSearched)->Arg(10000)->Arg(100000)->Arg(1000000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
