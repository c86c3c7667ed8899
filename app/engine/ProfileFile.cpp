#include "ProfileFile.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <cassert>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <utility>

#include "AtomicFile.h"
#include "Decimal.h"
#include "LowerHex.h"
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

// The marks of a part's last lines, " <bytes>:<8 hex digits>" each, oldest first: false unless text is
// all such marks and they can be those of the part's lines (none empty, together no longer than the
// part, at most kMaxLineMarks).
bool ParseLineMarks(std::string_view text, uint64_t partBytes, std::vector<CLineMark>& lines) {
    uint64_t total = 0;
    while (!text.empty()) {
        if (text.front() != ' ' || lines.size() == CProfileFile::kMaxLineMarks) return false;
        text.remove_prefix(1);
        const size_t colon = text.find(':');
        uint64_t bytes = 0;
        if (colon == std::string_view::npos || colon > 10 || !ParseDecimal(text.substr(0, colon), bytes) ||
            bytes == 0 || bytes > UINT32_MAX || (total += bytes) > partBytes)
            return false;
        const std::string_view hex = text.substr(colon + 1, 8);
        if (hex.size() != 8 || !IsLowerHex(hex)) return false;
        lines.push_back({static_cast<uint32_t>(bytes),
                         static_cast<uint32_t>(std::strtoul(std::string(hex).c_str(), nullptr, 16))});
        text.remove_prefix(colon + 9);
    }
    return true;
}

std::string MarkText(const CLogMark& mark) {
    char text[48];
    std::snprintf(text, sizeof text, "%" PRIu64 " %016" PRIx64, mark.bytes, mark.hash);
    std::string marks = text;
    for (const CLineMark& line : mark.lines) {
        std::snprintf(text, sizeof text, " %" PRIu32 ":%08" PRIx32, line.bytes, line.hash);
        marks += text;
    }
    return marks;
}

const char kNotOurs[] = "has a line that this program does not write";

// What follows "delete " or "gone " (gone: true) into log: "" when it is what the writer writes, else
// what is wrong. log.path is set as soon as the line names a path, so that even a refused one can be
// shown. Only the program's own renamed logs are ever named, so nothing else of the account can be
// deleted.
std::string LogLineRule(std::string_view rest, bool gone, CHeldLog& log) {
    CLogMark mark;
    std::string_view tail;
    if (!rest.empty() && rest.front() != '/') {
        if (!ParseMark(rest, mark, tail) || tail.substr(0, 1) != " ") return kNotOurs;
        log.read = mark;
        rest = tail.substr(1);
    } else if (gone) {
        return kNotOurs;  // a log leaves `held` with its mark
    }
    if (rest.empty() || rest.find_first_of(std::string_view("\r\0", 2)) != std::string_view::npos) return kNotOurs;
    log.path = rest;
    const size_t slash = rest.rfind('/');
    if (slash == std::string_view::npos || rest.front() != '/' || !IsFetchName(rest.substr(slash + 1)))
        return "names " + log.path + ", which is not a hit log this program renamed";
    const std::string folder(rest.substr(0, slash + 1));
    if (folder.find("/../") != std::string::npos)
        return "names " + log.path + ", which is not a hit log this program renamed";
    if (!IsRemoteFolder(folder))
        return "names " + log.path + ", whose folder this program writes as " + RemoteFolder(folder);
    // Of an empty log nothing is read but the hash of no bytes.
    if (log.read && log.read->bytes == 0 && log.read->hash != XXH3_64bits(nullptr, 0))
        return "says that 0 bytes of " + log.path + " were read, but gives the hash of some bytes";
    return std::string();
}

// The one rule of what may follow a digest, for the reader and the writer alike: "" when the words
// are a line this program writes (added to logs when given), else what is wrong with them.
std::string LineRule(std::string_view rest, CFetchedLogs* logs) {
    if (rest == "saved") return std::string();
    for (const bool gone : {false, true}) {
        const std::string_view word = gone ? "gone " : "delete ";
        if (rest.substr(0, word.size()) != word) continue;
        CHeldLog log;
        const std::string why = LogLineRule(rest.substr(word.size()), gone, log);
        if (why.empty() && logs) (gone ? logs->gone : logs->held).push_back(std::move(log));
        return why;
    }
    for (const bool skip : {true, false}) {
        const std::string_view word = skip ? "skip " : "earlier ";
        if (rest.substr(0, word.size()) != word) continue;
        CLogMark mark;
        std::string_view tail;
        if (!ParseMark(rest.substr(word.size()), mark, tail) || mark.bytes == 0 ||
            !ParseLineMarks(tail, mark.bytes, mark.lines))
            return kNotOurs;
        if (logs && skip) logs->live = std::move(mark);
        if (logs && !skip) logs->earlier.push_back(std::move(mark));
        return std::string();
    }
    return kNotOurs;
}

// "<32 hex digits> <rest>": the rest, or nothing when the line has not a digest's shape.
std::optional<std::string_view> AfterDigest(std::string_view line) {
    if (line.size() < 34 || line[32] != ' ' || !IsLowerHex(line.substr(0, 32))) return std::nullopt;
    return line.substr(33);
}

// Why a line that passes the rule may not follow the lines before it ("" when it may): the writer
// names a log once for a profile file, in `held` or in `gone`, and one part of the live log.
class CLinesSoFar {
public:
    std::string Add(const std::string& digest, std::string_view rest) {
        CFetchedLogs one;
        LineRule(rest, &one);
        Seen& seen = m_seen[digest];
        if (one.live.bytes > 0 && std::exchange(seen.live, true))
            return "has a second line for the part of the live log read in place by one profile file";
        for (const std::vector<CHeldLog>* logs : {&one.held, &one.gone})
            for (const CHeldLog& log : *logs)
                if (!seen.names.insert(log.path.substr(log.path.rfind('/') + 1)).second)
                    return "names the log " + log.path + " twice for one profile file";
        return std::string();
    }

private:
    struct Seen {
        std::set<std::string> names;  // renamed logs' names are unique, whatever the folder
        bool live = false;
    };
    std::map<std::string, Seen> m_seen;
};

// What the lines of a record that cannot be trusted name, read as far as they can be: every log
// still to delete or gone and any part of a live log read in place, whichever profile file they are
// under.
CFetchedLogs NamedAnywhere(std::string_view content) {
    CFetchedLogs logs;
    while (!content.empty()) {
        const size_t end = std::min(content.find('\n'), content.size());
        const std::string_view line = content.substr(0, end);
        content.remove_prefix(std::min(end + 1, content.size()));
        const std::optional<std::string_view> rest = AfterDigest(line);
        if (!rest || LineRule(*rest, &logs).empty()) continue;
        // A path the rule refuses is still named, so that the user can see it.
        for (const bool gone : {false, true}) {
            const std::string_view word = gone ? "gone " : "delete ";
            CHeldLog log;
            if (rest->substr(0, word.size()) == word && !LogLineRule(rest->substr(word.size()), gone, log).empty() &&
                !log.path.empty() && log.path.front() == '/')
                logs.held.push_back({log.path, {}});
        }
    }
    if (!logs.earlier.empty() && logs.live.bytes == 0) logs.live.bytes = 1;
    return logs;
}

// What a record keeps of logs: the marks of lines only for parts of the live log, the newest
// kMaxLineMarks of them; no part of the live log when none was read.
CFetchedLogs Recordable(CFetchedLogs logs) {
    for (std::vector<CHeldLog>* list : {&logs.held, &logs.gone})
        for (CHeldLog& log : *list)
            if (log.read) log.read->lines.clear();
    if (logs.live.bytes == 0) logs.live = CLogMark();
    std::vector<CLogMark*> parts{&logs.live};
    for (CLogMark& mark : logs.earlier) parts.push_back(&mark);
    for (CLogMark* mark : parts)
        if (mark->lines.size() > CProfileFile::kMaxLineMarks)
            mark->lines.erase(mark->lines.begin(), mark->lines.end() - CProfileFile::kMaxLineMarks);
    return logs;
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
    CLinesSoFar before;
    for (size_t number = 2; !content.empty(); ++number) {
        const size_t end = content.find('\n');
        if (end == std::string_view::npos) {
            why = "ends inside a line (line " + std::to_string(number) + " is cut short)";
            return false;
        }
        const std::string_view line = content.substr(0, end);
        content.remove_prefix(end + 1);
        const std::optional<std::string_view> rest = AfterDigest(line);
        why = !rest ? kNotOurs : LineRule(*rest, nullptr);
        if (why.empty()) why = before.Add(std::string(line.substr(0, 32)), *rest);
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
    std::set<std::string> listed;
    for (const std::vector<CHeldLog>* logs : {&named->held, &named->gone})
        for (const CHeldLog& log : *logs)
            if (listed.insert(log.path).second) text += " " + log.path + ",";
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
    // A record that names no log anywhere (its header alone, once a user removed its last line) tells
    // nothing of any profile file: it is as if there were none.
    if (ownThere && !NamedAnywhere(ownContent).Empty()) {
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
    const CFetchedLogs recorded = Recordable(logs);
    for (const CHeldLog& log : recorded.held)
        fresh += digest + " delete " + (log.read ? MarkText(*log.read) + " " : std::string()) + log.path + "\n";
    if (recorded.live.bytes > 0) fresh += digest + " skip " + MarkText(recorded.live) + "\n";
    for (const CLogMark& mark : recorded.earlier) fresh += digest + " earlier " + MarkText(mark) + "\n";
    for (const CHeldLog& log : recorded.gone) {
        assert(log.read);  // a log leaves `held` for `gone` with what was read of it
        fresh += digest + " gone " + (log.read ? MarkText(*log.read) + " " : std::string()) + log.path + "\n";
    }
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
    if (!ParseRecord(written, back, why) || !CollectLogs(back, digest, held) || held != recorded) {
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
