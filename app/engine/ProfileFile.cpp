#include "ProfileFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "AtomicFile.h"
#include "Decimal.h"
#include "RemoteLogs.h"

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

enum class Got { kNone, kContent, kRefused };

// The profile's own links are followed before the record's path is made; the record is never a link.
const char kLinkRefusal[] = "is a symbolic link, not the file this program writes";

// Why a file is not taken as a record ("" when it may be): only regular files within the bound.
std::string Refusal(const struct stat& st) {
    if (S_ISLNK(st.st_mode)) return kLinkRefusal;
    if (S_ISDIR(st.st_mode)) return "is a folder, not a file";
    if (!S_ISREG(st.st_mode)) return "is not a regular file (a pipe or a device)";
    if (st.st_size < 0 || static_cast<uint64_t>(st.st_size) > CProfileFile::kMaxRecordBytes)
        return "is larger than " + std::to_string(CProfileFile::kMaxRecordBytes >> 20) +
               " MiB, far more than any record";
    return std::string();
}

std::string Unreadable() {
    return std::string("cannot be read (") + std::strerror(errno) + ")";
}

// Reads a record without blocking on whatever is in its place: the name is examined before it is
// opened, the open does not wait for a writer nor follow a link, and the opened file is examined
// again. Reads at most one byte past the bound.
Got ReadRecordFile(const std::string& path, std::string& content, std::string& why) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno == ENOENT || errno == ENOTDIR) return Got::kNone;
        why = Unreadable();
        return Got::kRefused;
    }
    if (!(why = Refusal(st)).empty()) return Got::kRefused;
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) return Got::kNone;
        why = errno == ELOOP ? kLinkRefusal : Unreadable();
        return Got::kRefused;
    }
    Got got = Got::kContent;
    if (fstat(fd, &st) != 0) {
        why = Unreadable();
        got = Got::kRefused;
    } else if (!(why = Refusal(st)).empty()) {
        got = Got::kRefused;
    }
    content.clear();
    char buffer[1 << 16];
    while (got == Got::kContent) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            why = Unreadable();
            got = Got::kRefused;
        } else if (n == 0) {
            break;
        } else if (content.size() + static_cast<size_t>(n) > CProfileFile::kMaxRecordBytes) {
            st.st_size = static_cast<off_t>(content.size() + static_cast<size_t>(n));
            why = Refusal(st);  // it grew while being read
            got = Got::kRefused;
        } else {
            content.append(buffer, static_cast<size_t>(n));
        }
    }
    ::close(fd);
    return got;
}

bool IsLowerHex(std::string_view text) {
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// "<bytes> <hash>" at the start of text: a count in decimal below 2^63 (no log is that large: such a
// count is damage, not a mark) and a 64-bit hash in 16 hex digits; what follows them in tail.
bool ParseMark(std::string_view text, CLogMark& mark, std::string_view& tail) {
    const size_t space = text.find(' ');
    if (space == 0 || space > 20 || space == std::string_view::npos || text.size() < space + 17) return false;
    if (!ParseDecimal(text.substr(0, space), mark.bytes)) return false;
    const std::string_view hex = text.substr(space + 1, 16);
    if (mark.bytes > static_cast<uint64_t>(INT64_MAX) || !IsLowerHex(hex)) return false;
    mark.hash = std::strtoull(std::string(hex).c_str(), nullptr, 16);
    tail = text.substr(space + 17);
    return true;
}

std::string MarkText(const CLogMark& mark) {
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 " %016" PRIx64, mark.bytes, mark.hash);
    return text;
}

// The one rule of what may follow a digest, for the reader and the writer alike: "" when the words
// are a line this program writes (added to logs when given), else what is wrong with them. Only the
// program's own renamed logs are ever named, so nothing else of the account can be deleted.
std::string LineRule(std::string_view rest, CFetchedLogs* logs) {
    const std::string notOurs = "has a line that this program does not write";
    CLogMark mark;
    std::string_view tail;
    if (rest == "saved") return std::string();
    if (rest.substr(0, 7) == "delete ") {
        rest.remove_prefix(7);
        std::optional<CLogMark> read;
        if (!rest.empty() && rest.front() != '/') {
            if (!ParseMark(rest, mark, tail) || tail.substr(0, 1) != " ") return notOurs;
            read = mark;
            rest = tail.substr(1);
        }
        if (rest.empty() || rest.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos)
            return notOurs;
        if (!IsFetchPath(rest))
            return "names " + std::string(rest) + ", which is not a hit log this program renamed";
        if (logs) logs->held.push_back({std::string(rest), read});
        return std::string();
    }
    for (const bool skip : {true, false}) {
        const std::string_view word = skip ? "skip " : "earlier ";
        if (rest.substr(0, word.size()) != word) continue;
        if (!ParseMark(rest.substr(word.size()), mark, tail) || !tail.empty() || mark.bytes == 0) return notOurs;
        if (logs && skip) logs->live.bytes = mark.bytes, logs->live.hash = mark.hash;
        if (logs && !skip) logs->earlier.push_back(mark);
        return std::string();
    }
    return notOurs;
}

// "<32 hex digits> <rest>": the rest, or nothing when the line has not a digest's shape.
std::optional<std::string_view> AfterDigest(std::string_view line) {
    if (line.size() < 34 || line[32] != ' ' || !IsLowerHex(line.substr(0, 32))) return std::nullopt;
    return line.substr(33);
}

// What the lines of a record that cannot be trusted name, read as far as they can be: every log to
// delete and any part of a live log read in place, whichever profile file they are under.
CFetchedLogs NamedAnywhere(std::string_view content) {
    CFetchedLogs logs;
    while (!content.empty()) {
        const size_t end = std::min(content.find('\n'), content.size());
        const std::string_view line = content.substr(0, end);
        content.remove_prefix(std::min(end + 1, content.size()));
        const std::optional<std::string_view> rest = AfterDigest(line);
        if (rest && LineRule(*rest, &logs).empty()) continue;
        // A path the rule refuses is still named, so that the user can see it.
        if (rest && rest->substr(0, 8) == "delete /") logs.held.push_back({std::string(rest->substr(7)), {}});
    }
    if (!logs.earlier.empty() && logs.live.bytes == 0) logs.live.bytes = 1;
    return logs;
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

bool CProfileFile::ParseRecord(std::string_view content, std::vector<CRecordLine>& lines, std::string& why) {
    lines.clear();
    if (content.substr(0, sizeof kHeader - 1) != kHeader) {
        why = content.empty() ? "is empty" : "has no header line";
        return false;
    }
    content.remove_prefix(sizeof kHeader - 1);
    for (size_t number = 2; !content.empty(); ++number) {
        const size_t end = content.find('\n');
        if (end == std::string_view::npos) {
            why = "ends inside a line (line " + std::to_string(number) + " is cut short)";
            return false;
        }
        const std::string_view line = content.substr(0, end);
        content.remove_prefix(end + 1);
        const std::optional<std::string_view> rest = AfterDigest(line);
        why = rest ? LineRule(*rest, nullptr) : "has a line that this program does not write";
        if (!why.empty()) {
            why += " (line " + std::to_string(number) + ")";
            return false;
        }
        lines.push_back({std::string(line.substr(0, 32)), std::string(*rest)});
    }
    return true;
}

bool CProfileFile::CollectLogs(const std::vector<CRecordLine>& lines, const std::string& digest,
                               CFetchedLogs& logs) {
    bool named = false;
    for (const CRecordLine& line : lines) {
        if (line.digest != digest) continue;
        named = true;
        LineRule(line.rest, &logs);
    }
    return named;
}

std::string CProfileFile::ProblemText(const std::string& record, const std::string& what,
                                      const CFetchedLogs* named) {
    std::string text =
        "The record of fetched hit logs " + record + " " + what +
        ". It tells which logs on the server this profile already holds, so none is fetched or "
        "deleted while it cannot be trusted: they stay on the server and no hit is lost. Restore "
        "the record from a backup, or remove it; ";
    if (!named)
        return text +
               "once it is removed, logs still on the server are read again and hits the profile already "
               "holds from them are counted twice.";
    if (named->Empty()) return text + "it names no log still to delete, so removing it is safe.";
    text +=
        "once it is removed, what it names is read again where still on the server, and hits the profile "
        "already holds from it are counted twice:";
    for (const CHeldLog& log : named->held) text += " " + log.path + ",";
    if (named->live.bytes > 0) text += " the part of the live log read in place,";
    text.back() = '.';
    return text;
}

CFetchedLogs CProfileFile::ReadRecord(const std::string& target, const std::string& digest,
                                      std::string* problem) {
    CFetchedLogs logs;
    const std::string own = RecordPath(target);
    std::string content, why;
    std::vector<CRecordLine> lines;
    bool ownThere = false;
    std::string ownContent;
    auto fail = [&](const std::string& record, bool read = true) {
        const CFetchedLogs named = NamedAnywhere(ownThere && record == own ? ownContent : content);
        if (problem) *problem = ProblemText(record, why, read ? &named : nullptr);
        return CFetchedLogs();
    };
    switch (ReadRecordFile(own, content, why)) {
        case Got::kRefused:
            return fail(own, false);
        case Got::kContent:
            if (!ParseRecord(content, lines, why)) return fail(own);
            if (CollectLogs(lines, digest, logs)) return logs;
            ownThere = true;
            ownContent.swap(content);
            break;
        case Got::kNone:
            break;
    }
    // Records of other profiles name other digests by right; one that cannot be read is not a record
    // of this program, unless it names this profile file.
    const std::string dir = DirOf(target);
    if (DIR* d = opendir(dir.c_str())) {
        bool found = false, damaged = false;
        std::string path;
        while (const dirent* e = readdir(d)) {
            const std::string name = e->d_name;
            if (name == BaseOf(own) || name.size() <= sizeof kRecordSuffix - 1 ||
                name.compare(name.size() - (sizeof kRecordSuffix - 1), std::string::npos, kRecordSuffix) != 0)
                continue;
            path = dir + "/" + name;
            if (ReadRecordFile(path, content, why) != Got::kContent) continue;
            if (!ParseRecord(content, lines, why)) {
                damaged = content.find(digest) != std::string::npos;
                if (damaged) break;
                continue;
            }
            if ((found = CollectLogs(lines, digest, logs))) break;
        }
        closedir(d);
        if (damaged) return fail(path);
        if (found) return logs;
    }
    if (ownThere) {
        why =
            "does not name this profile file: the profile was put in place by other means (restored from "
            "an older copy, or copied from elsewhere)";
        return fail(own);
    }
    return logs;
}

bool CProfileFile::WriteRecord(const std::string& target, const std::string& digest, const CFetchedLogs& logs,
                               const std::string& keepDigest, bool keepAll, std::string* error) {
    const std::string record = RecordPath(target);
    std::string content, why;
    std::vector<CRecordLine> lines;
    const Got got = ReadRecordFile(record, content, why);
    if (got == Got::kRefused || (got == Got::kContent && !ParseRecord(content, lines, why))) {
        const CFetchedLogs named = NamedAnywhere(content);
        if (error) *error = ProblemText(record, why, got == Got::kContent ? &named : nullptr);
        return false;
    }
    std::string kept, fresh;
    bool keptNamed = false;
    for (const CRecordLine& line : lines)
        if (line.digest != digest && (keepAll || line.digest == keepDigest)) {
            kept += line.digest + " " + line.rest + "\n";
            keptNamed = keptNamed || line.digest == keepDigest;
        }
    for (const CHeldLog& log : logs.held)
        fresh += digest + " delete " + (log.read ? MarkText(*log.read) + " " : std::string()) + log.path + "\n";
    if (logs.live.bytes > 0) fresh += digest + " skip " + MarkText({logs.live.bytes, logs.live.hash}) + "\n";
    for (const CLogMark& mark : logs.earlier) fresh += digest + " earlier " + MarkText(mark) + "\n";
    if (kept.empty() && fresh.empty()) {
        if (unlink(record.c_str()) == 0 || errno == ENOENT) return true;
        if (error) *error = record + ": " + std::strerror(errno);
        return false;
    }
    // Both files stay named, lines or not: a file the record does not name is not one of its two.
    if (!keepDigest.empty() && keepDigest != digest && !keptNamed) kept += keepDigest + " saved\n";
    if (fresh.empty()) fresh = digest + " saved\n";
    const std::string written = kHeader + kept + fresh;
    // Written only when it reads back by the same rule as these logs under the digest, nothing else.
    std::vector<CRecordLine> back;
    CFetchedLogs held;
    if (!ParseRecord(written, back, why) || !CollectLogs(back, digest, held) ||
        held.held != logs.held || held.live.bytes != logs.live.bytes ||
        (logs.live.bytes > 0 && held.live.hash != logs.live.hash) || held.earlier != logs.earlier) {
        if (error) *error = "The record of fetched hit logs " + record + " was not written: it " +
                            (why.empty() ? std::string("would not read back as written") : why);
        return false;
    }
    return WriteFileAtomic(record, written, 0600, error);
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
