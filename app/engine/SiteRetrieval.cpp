// Hit-log retrieval: fetch the tracking script's log over FTP, append its hits, delete it on the server.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <optional>
#include <random>

#include "FtpSession.h"
#include "HitLogParser.h"
#include "LocalTime.h"
#include "Notifier.h"
#include "Progress.h"
#include "Site.h"

namespace {

const char kLogName[] = "trafalyx.log";  // string 57345
const char kNoStats[] = "Unable to retrieve stats file, or no new stats exist";
const char kNoLogon[] = "Unable to logon to FTP Server";
const char kCancelled[] = "User cancelled operation";
const char kCannotOpenLocal[] = "Unable to open temporary log file";
const char kCannotDelete[] = "Unable to delete stats file, or file does not exist";

CSite::OpenFileChooser& Chooser() {
    static CSite::OpenFileChooser chooser;
    return chooser;
}

// The server folder made to start and end with "/".
std::string RemoteFolder(const std::string& folder) {
    std::string path = folder;
    if (path.empty() || path.front() != '/') path.insert(0, "/");
    if (path.back() != '/') path += '/';
    return path;
}

// A log renamed for fetching: "trafalyx.log." + UTC time (14 digits) + "-" + process + "-" + random.
// Names sort in the order they were made.
std::string FetchName() {
    char stamp[32];
    time_t now = time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    strftime(stamp, sizeof stamp, "%Y%m%d%H%M%S", &utc);
    std::random_device random;
    char tail[32];
    snprintf(tail, sizeof tail, "-%d-%04x", static_cast<int>(getpid()),
             static_cast<unsigned>(random() & 0xFFFF));
    return std::string(kLogName) + "." + stamp + tail;
}

bool IsFetchName(const std::string& name) {
    const size_t prefix = sizeof kLogName;  // the name and its "."
    if (name.size() < prefix + 15 || name.compare(0, prefix - 1, kLogName) != 0 || name[prefix - 1] != '.')
        return false;
    for (size_t i = prefix; i < prefix + 14; ++i)
        if (name[i] < '0' || name[i] > '9') return false;
    return name[prefix + 14] == '-';
}

// Reply code of the reply line, 0 when it has none.
int ReplyCode(const std::string& reply) {
    return reply.size() >= 3 && isdigit(static_cast<unsigned char>(reply[0])) ? atoi(reply.c_str()) : 0;
}

}  // namespace

void CSite::SetOpenFileChooser(OpenFileChooser chooser) {
    Chooser() = std::move(chooser);
}

BOOL CSite::LogOn(CFtpSession& ftp) {
    FtpLogonInfo info;
    info.strHost = m_strDomain;
    info.nPort = 21;
    info.strUser = m_strUser;
    info.strPassword = m_strPassword;
    info.strAccount = m_strAccount;
    info.strFirewallHost = m_strFirewallHost;
    info.strFirewallUser = m_strFirewallUser;
    info.strFirewallPassword = m_strFirewallPassword;
    info.nFirewallPort = m_nFirewallPort;
    info.nFirewallType = m_nFirewallType;
    info.bPassive = m_bPassive;
    return ftp.LogOnToServer(info);
}

namespace {

// The download copy "trafalyx.log.XXXXXX", flocked for as long as it is in use: the clean-up of
// copies left by killed runs takes only those nobody holds.
class CDownloadCopy {
public:
    ~CDownloadCopy() {
        if (m_fd < 0) return;
        if (!m_bKept) unlink(m_strName.c_str());
        close(m_fd);
    }
    bool Create() {
        for (int attempt = 0; attempt < 8; ++attempt) {
            char name[] = "trafalyx.log.XXXXXX";
            const int fd = mkstemp(name);
            if (fd < 0) return false;
            struct stat opened, named;
            // A clean-up may have taken the new file before it was locked: then make another.
            if (flock(fd, LOCK_EX) == 0 && fstat(fd, &opened) == 0 && stat(name, &named) == 0 &&
                opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
                m_fd = fd;
                m_strName = name;
                return true;
            }
            close(fd);
        }
        return false;
    }
    // Becomes the local "trafalyx.log".
    bool Keep(const char* name) {
        m_bKept = rename(m_strName.c_str(), name) == 0;
        return m_bKept;
    }
    int Fd() const { return m_fd; }
    const std::string& Name() const { return m_strName; }
    off_t Size() const {
        struct stat st;
        return fstat(m_fd, &st) == 0 ? st.st_size : -1;
    }

private:
    int m_fd = -1;
    std::string m_strName;
    bool m_bKept = false;
};

bool IsDownloadCopyName(const char* name) {
    const size_t prefix = sizeof kLogName;  // the name and its "."
    if (strncmp(name, kLogName, prefix - 1) != 0 || name[prefix - 1] != '.' || strlen(name) != prefix + 6)
        return false;
    for (const char* c = name + prefix; *c; ++c)
        if (!isalnum(static_cast<unsigned char>(*c))) return false;
    return true;
}

// Copies left in the current folder by runs that were killed during a download.
void RemoveDownloadLeftovers() {
    DIR* dir = opendir(".");
    if (!dir) return;
    while (const dirent* e = readdir(dir)) {
        if (!IsDownloadCopyName(e->d_name)) continue;
        const int fd = open(e->d_name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) continue;
        struct stat opened, named;
        if (fstat(fd, &opened) == 0 && S_ISREG(opened.st_mode) && flock(fd, LOCK_EX | LOCK_NB) == 0 &&
            stat(e->d_name, &named) == 0 && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino)
            unlink(e->d_name);
        close(fd);
    }
    closedir(dir);
}

// XXH3-64 of the bytes from..from+size of the file; false when they cannot all be read.
bool HashRange(int fd, off_t from, uint64_t size, uint64_t& hash) {
    XXH3_state_t* state = XXH3_createState();
    if (!state) return false;
    XXH3_64bits_reset(state);
    std::vector<char> buffer(1 << 16);
    bool ok = true;
    while (size > 0) {
        const ssize_t n = pread(fd, buffer.data(), std::min<uint64_t>(size, buffer.size()), from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        XXH3_64bits_update(state, buffer.data(), static_cast<size_t>(n));
        from += n;
        size -= static_cast<uint64_t>(n);
    }
    hash = XXH3_64bits_digest(state);
    XXH3_freeState(state);
    return ok;
}

// Drops the bytes at..at+size of the file by moving the rest down.
bool CutRange(int fd, off_t at, off_t size, off_t end) {
    std::vector<char> buffer(1 << 16);
    for (off_t from = at + size; from < end;) {
        const ssize_t n = pread(fd, buffer.data(), std::min<off_t>(end - from, buffer.size()), from);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0 || pwrite(fd, buffer.data(), static_cast<size_t>(n), from - size) != n) return false;
        from += n;
    }
    return ftruncate(fd, end - size) == 0;
}

// The part of the live log read before is known by the XXH3-64 of its last kCheckedTail bytes (all of
// it when shorter): a retrieval fetches the log from that far before the end of the part, and goes on
// only when those bytes are still the same.
constexpr uint64_t kCheckedTail = 512;

bool TailHash(int fd, off_t end, uint64_t prefix, uint64_t& hash) {
    const uint64_t tail = std::min(prefix, kCheckedTail);
    return HashRange(fd, end - static_cast<off_t>(tail), tail, hash);
}

// Whether the file's bytes from start are the part read before. A record written while the hash
// covered the whole part is still understood.
bool PrefixMatches(int fd, off_t start, uint64_t prefix, uint64_t prefixHash) {
    uint64_t hash = 0;
    if (TailHash(fd, start + static_cast<off_t>(prefix), prefix, hash) && hash == prefixHash) return true;
    return prefix > kCheckedTail && HashRange(fd, start, prefix, hash) && hash == prefixHash;
}

// A size field of a listing entry; nothing unless it is all digits.
std::optional<uint64_t> ListedSize(const std::string& field) {
    if (field.empty() || field.size() > 19 || field.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    return std::strtoull(field.c_str(), nullptr, 10);
}

// After a DELE that failed: whether the server has said that the log is gone. Its 550 counts unless
// SIZE finds the log (a server may answer 550 to a delete it does not allow); so does a SIZE
// answering 550 where the server has one.
bool IsGone(CFtpSession& ftp, const std::string& remote) {
    if (ReplyCode(ftp.m_strReply) != 550) return false;
    uint64_t size = 0;
    if (ftp.GetRemoteSize(remote, size)) return false;
    const int code = ReplyCode(ftp.m_strReply);
    return code == 550 || code == 500 || code == 501 || code == 502 || code == 504;
}

// Position after the last LF in from..end, or from when there is none.
off_t AfterLastLineBreak(int fd, off_t from, off_t end) {
    char buffer[4096];
    while (end > from) {
        const off_t start = std::max<off_t>(from, end - static_cast<off_t>(sizeof buffer));
        const ssize_t n = pread(fd, buffer, static_cast<size_t>(end - start), start);
        if (n != end - start) return from;
        for (ssize_t i = n; i > 0; --i)
            if (buffer[i - 1] == '\n') return start + i;
        end = start;
    }
    return from;
}

}  // namespace

// The logs are downloaded one after the other into one copy. Each is ended by a line break of its
// own, so no two logs' lines are ever joined, and loses the part already read of a log read in
// place before; then the copy is parsed at once. A failure before that leaves the site as it was.
BOOL CSite::RetrieveStats(std::string& error, BOOL local) {
    if (local) {
        std::string path;
        if (!Chooser() || !Chooser()("Text files(*.txt)|*.txt|All files(*.*)|*.*|", path)) {
            error = "User Canceled";
            return FALSE;
        }
        if (!ParseLogFile(path, m_arrStats, m_bModified)) {
            error = kCannotOpenLocal;
            return FALSE;
        }
        error.clear();
        return TRUE;
    }

    if (m_strFolder.find_first_of(std::string("\r\n\0", 3)) != std::string::npos) {
        error = "The server folder contains a line break or NUL character";
        return FALSE;
    }
    IProgress& progress = GetMainProgress();
    if (!progress.SetStatus("Connecting to site")) {
        error = kCancelled;
        return FALSE;
    }
    CFtpSession ftp;
    if (!LogOn(ftp)) {
        error = kNoLogon;
        return FALSE;
    }
    if (!progress.SetStatus("Retrieving stats file")) {
        error = kCancelled;
        return FALSE;
    }
    RemoveDownloadLeftovers();
    CDownloadCopy copy;
    if (!copy.Create()) {
        error = kCannotOpenLocal;
        return FALSE;
    }

    // Renamed logs whose hits the site already holds are only deleted, never read again; they stay
    // held until a deletion confirms they are gone, as a listing may be cut short. The others, left
    // by a failed earlier run, come first, oldest first.
    const std::string folder = RemoteFolder(m_strFolder);
    const std::string live = folder + kLogName;
    std::vector<std::string> held = m_arrFetchedLogs, fetch;
    std::map<std::string, uint64_t> sizes;  // as listed
    if (ftp.List(folder.c_str())) {
        for (int i = 0; i < ftp.GetEntryCount(); ++i) {
            const std::string name = ftp.GetEntryName(i);
            if (ftp.IsDirectoryEntry(i) || (name != kLogName && !IsFetchName(name))) continue;
            if (const auto size = ListedSize(ftp.GetEntryField(i, 2))) sizes[folder + name] = *size;
            if (name != kLogName && std::find(held.begin(), held.end(), folder + name) == held.end())
                fetch.push_back(folder + name);
        }
        std::sort(fetch.begin(), fetch.end());
    }
    // Bytes the log holds at least: as listed (for the live log, before it was renamed or read),
    // else by SIZE; unknown when the server tells neither.
    auto sizeOf = [&](const std::string& remote, const std::string& listedAs) -> std::optional<uint64_t> {
        if (const auto it = sizes.find(listedAs); it != sizes.end()) return it->second;
        uint64_t size = 0;
        if (ftp.GetRemoteSize(remote, size)) return size;
        return std::nullopt;
    };
    // A transfer that brought fewer bytes than that ended early, whatever the server answered.
    auto cutShort = [&](const std::optional<uint64_t>& size, uint64_t from) {
        return size && *size > from && ftp.m_nReceived < *size - from;
    };

    // The live log is renamed before it is read: the script then starts a new one, and what it
    // logs meanwhile is kept for the next retrieval. A server that will not rename gets the log
    // read in place, from where the last retrieval stopped, and never deleted.
    const std::string renamed = folder + FetchName();
    const bool inPlace = !ftp.RenameRemoteFile(live, renamed);
    if (!inPlace) fetch.push_back(renamed);

    const int fd = copy.Fd();
    uint64_t prefix = m_nFetchedPrefix, prefixHash = m_nFetchedPrefixHash;
    // Appends one log's part to the copy; the part of the live log read before is left out wherever
    // that log's bytes now start a file.
    auto take = [&](off_t start, bool whole) {
        off_t end = copy.Size();
        off_t skip = 0;
        if (prefix > 0 && static_cast<uint64_t>(end - start) >= prefix &&
            PrefixMatches(fd, start, prefix, prefixHash)) {
            skip = static_cast<off_t>(prefix);
            if (whole) prefix = prefixHash = 0;  // that log no longer grows
        }
        if (!whole) {
            // Only whole lines: the script may be writing the last one.
            end = std::max(AfterLastLineBreak(fd, start, end), start + skip);
            prefix = static_cast<uint64_t>(end - start);
            if (!TailHash(fd, end, prefix, prefixHash) || ftruncate(fd, end) != 0) return false;
        } else if (end > start + skip) {
            char last = '\n';
            if (pread(fd, &last, 1, end - 1) != 1) return false;
            if (last != '\n') {
                if (pwrite(fd, "\n", 1, end) != 1) return false;
                ++end;
            }
        }
        return skip == 0 || CutRange(fd, start, skip, end);
    };
    // Binary transfers: what arrives is the log as stored, byte for byte as its size counts it.
    for (const std::string& remote : fetch) {
        const off_t start = copy.Size();
        const std::optional<uint64_t> size = sizeOf(remote, remote == renamed ? live : remote);
        if (!ftp.TransferFile(remote, copy.Name(), TRUE, TRUE, TRUE) || cutShort(size, 0)) {
            error = kNoStats;
            return FALSE;
        }
        if (!take(start, true)) {
            error = kCannotOpenLocal;
            return FALSE;
        }
    }
    if (inPlace) {
        const off_t start = copy.Size();
        const std::optional<uint64_t> size = sizeOf(live, live);
        // The server answered before sending anything (no log there, no REST).
        auto refused = [&] {
            return (ftp.m_nReplyClass == 4 || ftp.m_nReplyClass == 5) && ReplyCode(ftp.m_strReply) > 0 &&
                   copy.Size() == start;
        };
        bool continued = false;
        if (prefix > 0 && (!size || *size >= prefix)) {
            // Only what was added since, and the last bytes of the part read before with it, to see
            // that the log is still the one read; else the log is read whole as below.
            const uint64_t tail = std::min(prefix, kCheckedTail);
            const uint64_t from = prefix - tail;
            if (ftp.TransferFile(live, copy.Name(), TRUE, TRUE, TRUE, from)) {
                if (cutShort(size, from)) {
                    error = kNoStats;
                    return FALSE;
                }
                off_t end = copy.Size();
                uint64_t hash = 0;
                if (static_cast<uint64_t>(end - start) >= tail && HashRange(fd, start, tail, hash) &&
                    hash == prefixHash) {
                    end = AfterLastLineBreak(fd, start + static_cast<off_t>(tail), end);
                    const uint64_t added = static_cast<uint64_t>(end - start) - tail;
                    if (!TailHash(fd, end, prefix + added, hash) || ftruncate(fd, end) != 0 ||
                        !CutRange(fd, start, static_cast<off_t>(tail), end)) {
                        error = kCannotOpenLocal;
                        return FALSE;
                    }
                    prefix += added;
                    prefixHash = hash;
                    continued = true;
                }
            } else if (!refused()) {
                error = kNoStats;
                return FALSE;
            }
            if (!continued && ftruncate(fd, start) != 0) {
                error = kCannotOpenLocal;
                return FALSE;
            }
        }
        if (!continued) {
            if (ftp.TransferFile(live, copy.Name(), TRUE, TRUE, TRUE)) {
                if (cutShort(size, 0)) {
                    error = kNoStats;
                    return FALSE;
                }
                if (!take(start, false)) {
                    error = kCannotOpenLocal;
                    return FALSE;
                }
            } else if (!refused() || fetch.empty()) {
                // Only a server's refusal before any data (no log there) lets the other logs count.
                if (refused()) DeleteHeldLogs(ftp, held);
                error = kNoStats;
                return FALSE;
            }
        }
        if (copy.Size() == start && fetch.empty()) {
            DeleteHeldLogs(ftp, held);
            error = kNoStats;
            return FALSE;
        }
    } else {
        prefix = prefixHash = 0;  // the live log starts afresh
    }
    ftp.LogOffServer();

    if (!ParseLogFile(copy.Name(), m_arrStats, m_bModified)) {
        error = kCannotOpenLocal;
        return FALSE;
    }
    copy.Keep(kLogName);
    held.insert(held.end(), fetch.begin(), fetch.end());
    m_arrFetchedLogs = std::move(held);
    m_nFetchedPrefix = prefix;
    m_nFetchedPrefixHash = prefixHash;
    error.clear();
    return TRUE;
}

// No new hits, but logs the saved profile holds are still there: they go now, on the connection
// that has just answered, rather than waiting for the next hit.
void CSite::DeleteHeldLogs(CFtpSession& ftp, const std::vector<std::string>& held) {
    if (held.empty() || m_bModified || m_strFilePath.empty()) return;
    m_arrFetchedLogs = held;
    DeleteFetchedLogs(ftp);
}

// DELE of every log in m_arrFetchedLogs; those refused stay, unless the server says they are gone.
// Logs deleted but still named would only be found gone by the next run, so the record is tidied
// too, but only while the site is what its file holds, so that it never names hits the file lacks.
BOOL CSite::DeleteFetchedLogs(CFtpSession& ftp) {
    std::vector<std::string> left;
    for (const std::string& remote : m_arrFetchedLogs)
        if (!ftp.DeleteRemoteFile(remote) && !IsGone(ftp, remote)) left.push_back(remote);
    const BOOL all = left.empty();
    m_arrFetchedLogs = std::move(left);
    if (!m_bModified && !m_strFilePath.empty() && !m_strFileDigest.empty()) {
        CFetchedLogs logs{m_arrFetchedLogs, m_nFetchedPrefix, m_nFetchedPrefixHash};
        CProfileFile::WriteRecord(m_strFilePath, m_strFileDigest, logs, std::string(), false, nullptr);
    }
    return all;
}

BOOL CSite::RemoveStatsFile(std::string& error) {
    GetMainProgress().SetStatus("Removing stats file");
    if (m_arrFetchedLogs.empty()) {
        // A log read in place stays on the server; nothing else was fetched.
        if (m_nFetchedPrefix > 0) {
            error.clear();
            return TRUE;
        }
        error = kCannotDelete;
        return FALSE;
    }
    CFtpSession ftp;
    if (!LogOn(ftp)) {
        error = kNoLogon;
        return FALSE;
    }
    const BOOL all = DeleteFetchedLogs(ftp);
    ftp.LogOffServer();
    if (!all) {
        error = kCannotDelete;
        return FALSE;
    }
    error.clear();
    return TRUE;
}
