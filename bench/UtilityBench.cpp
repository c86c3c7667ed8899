// Utility classes on large inputs: MD5 throughput, and a compound file of 32 MB in 1000 small streams
// and one large one, written back and read again.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "MD5.h"
#include "SSFile.h"

namespace {
// Measures hashing of one 64 MB block, and writing and reading a compound file in a temporary
// folder of its own. Bytes yields the same data on every run, so timings compare like with like.
// WriteCompound fixes the layout for both compound benchmarks: the reader must use the same
// storage, stream names and stream count.
std::string Bytes(size_t size) {
    std::string s(size, '\0');
    unsigned x = 7;
    // The unsigned product wraps by design. The shift skips the low bits, which repeat after short
    // cycles in such a generator; starting from 7, the first byte is 108.
    for (char& c : s) c = char((x = x * 1103515245u + 12345u) >> 16);
    return s;
}

std::string TempFolder() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vantrel-bench-XXXXXX").string();
    // mkdtemp replaces the six X's in place, so it needs the string's own writable buffer.
    return mkdtemp(tmpl.data());
}

// "s<i>", appended: GCC's -O3 takes "s" + std::to_string(i) for an overlapping copy.
std::string StreamName(int i) {
    std::string name = "s";
    name += std::to_string(i);
    return name;
}

void WriteCompound(const std::string& path, const std::string& big, const std::string& small) {
    CSSFile file;
    file.CreateSSFile(path);
    file.CreateStorage("Data");
    for (int i = 0; i < 1000; ++i) {
        COleStreamFile stream;
        file.CreateStream(StreamName(i), stream);
        stream.Write(small.data(), UINT(small.size()));
    }
    COleStreamFile stream;
    file.CreateStream("big", stream);
    stream.Write(big.data(), UINT(big.size()));
    // This stream is still in scope when the file is closed, so it is closed by hand first; the
    // small ones end with their loop turn.
    stream.Close();
    file.Close();
}
}  // namespace

static void BM_MD5(benchmark::State& state) {
    const std::string data = Bytes(64 << 20);
    for (auto _ : state)
        benchmark::DoNotOptimize(CMD5::GetMD5(reinterpret_cast<const BYTE*>(data.data()), UINT(data.size())));
    state.SetBytesProcessed(state.iterations() * std::int64_t(data.size()));
}
BENCHMARK(BM_MD5)->Unit(benchmark::kMillisecond);

static void BM_CompoundWrite(benchmark::State& state) {
    const std::string dir = TempFolder(), big = Bytes(32 << 20), small = Bytes(3000);
    for (auto _ : state) WriteCompound(dir + "/bench.stg", big, small);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CompoundWrite)->Unit(benchmark::kMillisecond);

static void BM_CompoundRead(benchmark::State& state) {
    const std::string dir = TempFolder(), big = Bytes(32 << 20), small = Bytes(3000);
    WriteCompound(dir + "/bench.stg", big, small);
    std::string buffer(big.size(), '\0');
    for (auto _ : state) {
        CSSFile file;
        file.OpenSSFile(dir + "/bench.stg", STGM_READ | STGM_SHARE_DENY_WRITE);
        // The streams were created after CreateStorage("Data"), so that storage is entered before
        // any of them is opened.
        file.EnterStorage("Data", STGM_READ | STGM_SHARE_EXCLUSIVE);
        size_t total = 0;
        for (int i = 0; i < 1000; ++i) {
            COleStreamFile stream;
            file.OpenStream(StreamName(i), stream, STGM_READ | STGM_SHARE_EXCLUSIVE);
            // 4096 is more than the 3000 bytes of a small stream, so one read can take it whole.
            // With the large stream, a full pass comes to 3000000 + 33554432 = 36554432 bytes.
            total += stream.Read(buffer.data(), 4096);
        }
        COleStreamFile stream;
        file.OpenStream("big", stream, STGM_READ | STGM_SHARE_EXCLUSIVE);
        total += stream.Read(buffer.data(), UINT(buffer.size()));
        benchmark::DoNotOptimize(total);
    }
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_CompoundRead)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
