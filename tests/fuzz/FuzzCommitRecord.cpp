// Commit-record reader: any content is refused with a reason, or read into lines that write back to the
// same bytes; the reader of the file agrees, and only renamed logs of the folder pass the deletion check.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "FuzzFolder.h"
#include "ProfileFile.h"
#include "RemoteLogs.h"

namespace {
std::string dir;

void RemoveDir() {
    unlink((dir + "/site.kpv.fetched").c_str());
    rmdir(dir.c_str());
}

const std::string& Dir() {
    if (dir.empty()) {
        dir = FuzzFolder("record");
        std::atexit(RemoveDir);
    }
    return dir;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string content(reinterpret_cast<const char*>(data), size);
    std::vector<CRecordLine> lines;
    std::string why;
    const bool parsed = CProfileFile::ParseRecord(content, lines, why);
    if (!parsed && why.empty()) abort();
    std::string digest(32, '0');
    if (parsed) {
        std::string again = content.substr(0, content.find('\n') + 1);
        for (const CRecordLine& line : lines) again += line.digest + " " + line.rest + "\n";
        if (again != content) abort();
        if (!lines.empty()) digest = lines.front().digest;
    }

    // The same bytes as the record beside a profile, read for the first line's digest.
    const std::string profile = Dir() + "/site.kpv";
    FILE* file = std::fopen(CProfileFile::RecordPath(profile).c_str(), "wb");
    if (!file || std::fwrite(content.data(), 1, content.size(), file) != content.size() ||
        std::fclose(file) != 0)
        abort();
    std::string problem;
    const CFetchedLogs logs = CProfileFile::ReadRecord(profile, digest, &problem);
    CFetchedLogs expected;
    const bool named = parsed && CProfileFile::CollectLogs(lines, digest, expected);
    if (problem.empty() != named || logs.held != expected.held ||
        logs.live.bytes != expected.live.bytes || logs.live.hash != expected.live.hash ||
        logs.earlier != expected.earlier)
        abort();

    // What the retrieval would delete is always one of the program's own renamed logs.
    for (const CHeldLog& log : logs.held)
        if (!IsFetchPath(log.path) || log.path.find("/../") != std::string::npos ||
            !IsFetchName(log.path.substr(log.path.rfind('/') + 1)))
            abort();
    return 0;
}
