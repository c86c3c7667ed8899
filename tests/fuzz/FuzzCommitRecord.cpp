// Commit-record reader: any content is refused with a reason, or read into lines that write back to the
// same bytes; the reader of the file agrees, only renamed logs in a folder of the program's form pass,
// each once for a profile file, and marks of lines fit the part they end.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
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
    // A record that names no log for any file is as if there were none.
    bool namesLogs = false;
    for (const CRecordLine& line : lines) {
        CFetchedLogs any;
        CProfileFile::CollectLogs(lines, line.digest, any);
        namesLogs = namesLogs || !any.Empty();
    }
    if (problem.empty() != (named || (parsed && !namesLogs)) || !(logs == expected)) abort();

    // What the retrieval would delete or read again is always one of the program's own renamed logs,
    // in one folder form, and no name comes twice.
    std::set<std::string> names;
    for (const std::vector<CHeldLog>* list : {&logs.held, &logs.gone})
        for (const CHeldLog& log : *list) {
            const size_t slash = log.path.rfind('/');
            if (!IsFetchPath(log.path) || slash == std::string::npos || !IsFetchName(log.path.substr(slash + 1)) ||
                RemoteFolder(log.path.substr(0, slash + 1)) != log.path.substr(0, slash + 1) ||
                !names.insert(log.path.substr(slash + 1)).second || (list == &logs.gone && !log.read) ||
                (log.read && !log.read->lines.empty()))
                abort();
        }
    std::vector<CLogMark> parts = logs.earlier;
    if (logs.live.bytes > 0) parts.push_back(logs.live);
    for (const CLogMark& part : parts) {
        uint64_t total = 0;
        for (const CLineMark& line : part.lines) {
            if (line.bytes == 0) abort();
            total += line.bytes;
        }
        if (part.bytes == 0 || total > part.bytes || part.lines.size() > CProfileFile::kMaxLineMarks) abort();
    }
    return 0;
}
