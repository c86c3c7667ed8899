#include "ProfileFile.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "AtomicFile.h"

namespace {

const char kHeader[] = "# Trafalyx: server hit logs held by the profile file with the digest in front\n";
const char kRecordSuffix[] = ".fetched";

std::string DirOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

struct Line {
    std::string digest, rest;
};

std::vector<Line> ReadLines(const std::string& record) {
    std::vector<Line> lines;
    std::string content;
    if (!ReadWholeFile(record, content)) return lines;
    std::istringstream in(content);
    for (std::string text; std::getline(in, text);) {
        const size_t space = text.find(' ');
        if (text.empty() || text[0] == '#' || space != 32) continue;
        lines.push_back({text.substr(0, space), text.substr(space + 1)});
    }
    return lines;
}

// "delete <path>" or "skip <bytes> <hash>"; anything else is ignored.
void AddLine(CFetchedLogs& logs, const std::string& rest) {
    if (rest.rfind("delete ", 0) == 0 && rest.size() > 7) {
        logs.deletions.push_back(rest.substr(7));
    } else if (rest.rfind("skip ", 0) == 0) {
        uint64_t bytes = 0, hash = 0;
        if (std::sscanf(rest.c_str() + 5, "%" SCNu64 " %" SCNx64, &bytes, &hash) == 2) {
            logs.prefixBytes = bytes;
            logs.prefixHash = hash;
        }
    }
}

bool Collect(const std::string& record, const std::string& digest, CFetchedLogs& logs) {
    bool named = false;
    for (const Line& line : ReadLines(record)) {
        if (line.digest != digest) continue;
        named = true;
        AddLine(logs, line.rest);
    }
    return named;
}

// mkstemp's six letters or digits after the prefix.
bool IsTempName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + 6 || name.compare(0, prefix.size(), prefix) != 0) return false;
    for (size_t i = prefix.size(); i < name.size(); ++i)
        if (!isalnum(static_cast<unsigned char>(name[i]))) return false;
    return true;
}

}  // namespace

std::string CProfileFile::ResolveLinks(const std::string& path) {
    std::string current = path;
    for (int depth = 0; depth < 40; ++depth) {
        struct stat st;
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[PATH_MAX];
        const ssize_t n = readlink(current.c_str(), target, sizeof target - 1);
        if (n <= 0) break;
        target[n] = '\0';
        current = target[0] == '/' ? std::string(target) : DirOf(current) + "/" + target;
    }
    return current;
}

std::string CProfileFile::LinkRefusal(const std::string& target) {
    struct stat st;
    if (stat(target.c_str(), &st) != 0 || st.st_nlink <= 1) return std::string();
    return "The profile " + target + " has " + std::to_string(st.st_nlink) +
           " names (hard links); saving it would leave the other names with the old hits. Remove the "
           "other links, or save the profile under a new name. Hits not yet saved stay on the server.";
}

CFetchedLogs CProfileFile::ReadRecord(const std::string& target, const std::string& digest) {
    CFetchedLogs logs;
    if (Collect(RecordPath(target), digest, logs)) return logs;
    const std::string dir = DirOf(target);
    const std::string own = BaseOf(RecordPath(target));
    DIR* d = opendir(dir.c_str());
    if (!d) return logs;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (name == own || name.size() <= sizeof kRecordSuffix - 1 ||
            name.compare(name.size() - (sizeof kRecordSuffix - 1), std::string::npos, kRecordSuffix) != 0)
            continue;
        if (Collect(dir + "/" + name, digest, logs)) break;
    }
    closedir(d);
    return logs;
}

bool CProfileFile::WriteRecord(const std::string& target, const std::string& digest, const CFetchedLogs& logs,
                               const std::string& keepDigest, bool keepAll, std::string* error) {
    const std::string record = RecordPath(target);
    std::string content;
    for (const Line& line : ReadLines(record))
        if (line.digest != digest && (keepAll || line.digest == keepDigest))
            content += line.digest + " " + line.rest + "\n";
    for (const std::string& log : logs.deletions) content += digest + " delete " + log + "\n";
    if (logs.prefixBytes > 0) {
        char skip[64];
        std::snprintf(skip, sizeof skip, " skip %" PRIu64 " %016" PRIx64 "\n", logs.prefixBytes,
                      logs.prefixHash);
        content += digest + skip;
    }
    if (content.empty()) {
        if (unlink(record.c_str()) == 0 || errno == ENOENT) return true;
        if (error) *error = record + ": " + std::strerror(errno);
        return false;
    }
    return WriteFileAtomic(record, kHeader + content, 0600, error);
}

void CProfileFile::RemoveLeftovers(const std::string& target) {
    const std::string dir = DirOf(target);
    const std::string saves = BaseOf(target) + ".tmp";
    const std::string records = BaseOf(RecordPath(target)) + ".tmp";
    DIR* d = opendir(dir.c_str());
    if (!d) return;
    while (const dirent* e = readdir(d)) {
        const std::string name = e->d_name;
        if (!IsTempName(name, saves) && !IsTempName(name, records)) continue;
        const std::string path = dir + "/" + name;
        struct stat st;
        if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) unlink(path.c_str());
    }
    closedir(d);
}
