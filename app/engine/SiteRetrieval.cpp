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
#include <map>
#include <optional>
#include <set>

#include "FtpSession.h"
#include "HitLogParser.h"
#include "LocalTime.h"
#include "MessageHelpers.h"
#include "Notifier.h"
#include "Progress.h"
#include "RemoteLogs.h"
#include "Site.h"

namespace {

constexpr auto& kLogName = kHitLogName;
const char kNoStats[] = "Unable to retrieve stats file, or no new stats exist";
const char kNoLogon[] = "Unable to logon to FTP Server";
const char kCancelled[] = "User cancelled operation";
const char kCannotOpenLocal[] = "Unable to open temporary log file";
const char kCannotDelete[] = "Unable to delete stats file, or file does not exist";

CSite::OpenFileChooser& Chooser() {
    static CSite::OpenFileChooser chooser;
    return chooser;
}

// Why no log came: the local copy's error, or the server's answers to the folder's listing (a folder
// that has gone is still listed with a 2xx by some servers, which say so in words) and to the command
// that failed.
std::string NotFetched(const CFtpSession& ftp) {
    if (!ftp.LocalFileError().empty()) return ftp.LocalFileError();
    const std::string listed = ftp.AnswerTo("LIST"), last = ftp.LastExchange();
    return listed.empty() || listed == last ? last : listed + "\n" + last;
}

// The logs a deletion left on the server, and the server's answer.
std::string NotDeleted(const std::vector<std::string>& kept, const CFtpSession& ftp) {
    std::string text = "Kept on the server:";
    for (const std::string& remote : kept) text += " " + remote;
    const std::string answer = ftp.AnswerTo("DELE");
    return answer.empty() ? text : text + "\n" + answer;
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

std::string FolderOf(const std::string& remote) {
    return remote.substr(0, remote.rfind('/') + 1);
}

// Whether a log that a DELE did not remove is gone all the same, as when a DELE was done but its
// reply lost. A refusal must never read as "gone": vsftpd, proftpd and pyftpdlib answer 550 to a DELE
// they do not allow, and 550 to SIZE in ASCII mode or where SIZE is denied. So the server's "no" counts
// only from a probe that this server has shown, on this connection, to answer "yes" for a file that
// exists:
//   DELE 2xx                                   gone
//   DELE unanswered (connection lost)           held
//   DELE 450, 500-504, 550, anything else       then the probes:
//     SIZE 213                                  held (it is there)
//     SIZE 550, another SIZE here answered 213  gone
//     SIZE 550 otherwise, 500-504, 450, none    then the folder's listing:
//       two listings received whole, with the same names, showing other files and not the log:
//                                               gone
//       a listing refused, broken, empty, or the two differ (one was cut short): held
class CDeletionEvidence {
public:
    explicit CDeletionEvidence(CFtpSession& ftp) : m_ftp(ftp) {}

    // SIZE of each log before anything is deleted, while the logs just fetched are surely there.
    void ProbeSizes(const std::vector<std::string>& logs) {
        for (const std::string& remote : logs) {
            uint64_t size = 0;
            const bool sized = m_ftp.GetRemoteSize(remote, size);
            m_sizeCodes[remote] = sized ? 213 : ReplyCode(m_ftp.m_strReply);
            m_sizeShown = m_sizeShown || sized;
        }
    }
    // After a DELE of the log that failed.
    bool IsGone(const std::string& remote) {
        if (ReplyCode(m_ftp.m_strReply) == 0) return false;  // no answer: the connection is gone
        const int size = m_sizeCodes.count(remote) ? m_sizeCodes[remote] : 0;
        if (size == 213) return false;
        if (size == 550 && m_sizeShown) return true;
        const std::optional<std::set<std::string>>& names = Listed(FolderOf(remote));
        return names && !names->count(remote.substr(remote.rfind('/') + 1));
    }

private:
    // The names of the folder's files, when two listings agree on them and show at least one.
    const std::optional<std::set<std::string>>& Listed(const std::string& folder) {
        const auto known = m_listings.find(folder);
        if (known != m_listings.end()) return known->second;
        std::optional<std::set<std::string>> names[2];
        bool shown = true;
        for (auto& listed : names) {
            if (!m_ftp.List(folder.c_str())) break;
            listed.emplace();
            for (int i = 0; i < m_ftp.GetEntryCount(); ++i)
                if (!m_ftp.IsDirectoryEntry(i) && !m_ftp.IsDotsEntry(i)) listed->insert(m_ftp.GetEntryName(i));
            shown = shown && !listed->empty();
            listed->erase(kLogName);  // the tracking script may start it between the two
        }
        std::optional<std::set<std::string>>& kept = m_listings[folder];
        if (names[0] && names[1] && shown && *names[0] == *names[1]) kept = std::move(names[0]);
        return kept;
    }

    CFtpSession& m_ftp;
    std::map<std::string, int> m_sizeCodes;
    bool m_sizeShown = false;
    std::map<std::string, std::optional<std::set<std::string>>> m_listings;
};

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

// The logs of one retrieval, downloaded one after the other into one copy. Each is ended by a line
// break of its own, so no two logs' lines are ever joined, and loses the part of the live log read
// in place before (the mark: its length and the hash of its last bytes) wherever those bytes start it.
class CLogFetch {
public:
    CLogFetch(CFtpSession& ftp, CDownloadCopy& copy, uint64_t mark, uint64_t markHash)
        : m_ftp(ftp), m_copy(copy), m_mark(mark), m_markHash(markHash) {}

    // Renamed logs of the folder that are not held, oldest first; false when the listing failed.
    bool FindLeftovers(const std::string& folder, const std::vector<std::string>& held,
                       std::vector<std::string>& fetch) {
        if (!m_ftp.List(folder.c_str())) return false;
        for (int i = 0; i < m_ftp.GetEntryCount(); ++i) {
            const std::string name = m_ftp.GetEntryName(i);
            if (m_ftp.IsDirectoryEntry(i) || (name != kLogName && !IsFetchName(name))) continue;
            if (const auto size = ListedSize(m_ftp.GetEntryField(i, 2))) m_sizes[folder + name] = *size;
            if (name != kLogName && std::find(held.begin(), held.end(), folder + name) == held.end())
                fetch.push_back(folder + name);
        }
        std::sort(fetch.begin(), fetch.end());
        return true;
    }

    // The live log, just renamed, no longer grows: its own size is what its download must bring. The
    // size listed before the rename is only a lower bound, as hits may have been logged since.
    void SizeRenamed(const std::string& live, const std::string& renamed) {
        uint64_t size = 0;
        if (m_ftp.GetRemoteSize(renamed, size)) {
            m_sizes[renamed] = size;
            return;
        }
        const std::string name = renamed.substr(renamed.rfind('/') + 1);
        if (m_ftp.List(renamed.c_str()) && m_ftp.GetEntryCount() == 1 && m_ftp.GetEntryName(0) == name)
            if (const auto listed = ListedSize(m_ftp.GetEntryField(0, 2))) {
                m_sizes[renamed] = *listed;
                return;
            }
        if (const auto it = m_sizes.find(live); it != m_sizes.end()) m_sizes[renamed] = it->second;
    }

    // A renamed log, whole. nullptr, or the error.
    const char* FetchWhole(const std::string& remote) {
        const off_t start = m_copy.Size();
        const std::optional<uint64_t> size = SizeOf(remote);
        if (!m_ftp.TransferFile(remote, m_copy.Name(), TRUE, TRUE, TRUE) || CutShort(size, 0)) return kNoStats;
        return Take(start, true) ? nullptr : kCannotOpenLocal;
    }

    enum class InPlace { kRead, kNoLog, kFailed };
    // The live log of a server that will not rename it: from the mark on when its bytes before the
    // mark are still the same, else whole. A log that comes back shorter than the mark is read from
    // its start only when the server's size confirms it: otherwise the transfer may have been cut
    // short unseen, and the run fails to try again. kNoLog: refused before any data (no log there).
    InPlace ReadInPlace(const std::string& live, const char*& error) {
        error = kNoStats;
        const int fd = m_copy.Fd();
        const off_t start = m_copy.Size();
        const std::optional<uint64_t> size = SizeOf(live);
        const bool shorter = size && *size < m_mark;
        auto refused = [&] {
            return (m_ftp.m_nReplyClass == 4 || m_ftp.m_nReplyClass == 5) && ReplyCode(m_ftp.m_strReply) > 0 &&
                   m_copy.Size() == start;
        };
        if (m_mark > 0 && !shorter) {
            // What was added since, with the last bytes before the mark to see that it is the same log.
            const uint64_t tail = std::min(m_mark, kCheckedTail);
            if (m_ftp.TransferFile(live, m_copy.Name(), TRUE, TRUE, TRUE, m_mark - tail)) {
                if (CutShort(size, m_mark - tail)) return InPlace::kFailed;
                off_t end = m_copy.Size();
                if (static_cast<uint64_t>(end - start) < tail) return InPlace::kFailed;
                uint64_t hash = 0;
                if (HashRange(fd, start, tail, hash) && hash == m_markHash) {
                    end = AfterLastLineBreak(fd, start + static_cast<off_t>(tail), end);
                    const uint64_t added = static_cast<uint64_t>(end - start) - tail;
                    error = kCannotOpenLocal;
                    if (!TailHash(fd, end, m_mark + added, hash) || ftruncate(fd, end) != 0 ||
                        !CutRange(fd, start, static_cast<off_t>(tail), end))
                        return InPlace::kFailed;
                    m_mark += added;
                    m_markHash = hash;
                    return InPlace::kRead;
                }
                // Other bytes there: a new log, or a server that ignored REST. Read whole below.
                if (ftruncate(fd, start) != 0) {
                    error = kCannotOpenLocal;
                    return InPlace::kFailed;
                }
            } else if (!refused()) {
                return InPlace::kFailed;
            }
        }
        if (!m_ftp.TransferFile(live, m_copy.Name(), TRUE, TRUE, TRUE))
            return refused() ? InPlace::kNoLog : InPlace::kFailed;
        if (CutShort(size, 0)) return InPlace::kFailed;
        if (m_mark > 0 && static_cast<uint64_t>(m_copy.Size() - start) < m_mark && !shorter)
            return InPlace::kFailed;
        if (!Take(start, false)) {
            error = kCannotOpenLocal;
            return InPlace::kFailed;
        }
        return InPlace::kRead;
    }

    uint64_t Mark() const { return m_mark; }
    uint64_t MarkHash() const { return m_markHash; }

private:
    // Bytes the log holds at least: as listed, else by SIZE; unknown when the server tells neither.
    std::optional<uint64_t> SizeOf(const std::string& remote) {
        if (const auto it = m_sizes.find(remote); it != m_sizes.end()) return it->second;
        uint64_t size = 0;
        if (m_ftp.GetRemoteSize(remote, size)) return size;
        return std::nullopt;
    }
    // A transfer that brought fewer bytes than that ended early, whatever the server answered.
    bool CutShort(const std::optional<uint64_t>& size, uint64_t from) const {
        return size && *size > from && m_ftp.m_nReceived < *size - from;
    }
    // Appends one log's part to the copy, without the part read before where it starts the log. The
    // mark goes only once a whole log has shown those bytes: until then they may still be on the
    // server, in a log an earlier run renamed and failed to fetch.
    bool Take(off_t start, bool whole) {
        const int fd = m_copy.Fd();
        off_t end = m_copy.Size();
        off_t skip = 0;
        if (m_mark > 0 && static_cast<uint64_t>(end - start) >= m_mark &&
            PrefixMatches(fd, start, m_mark, m_markHash)) {
            skip = static_cast<off_t>(m_mark);
            if (whole) m_mark = m_markHash = 0;  // that log no longer grows
        }
        if (!whole) {
            // Only whole lines: the script may be writing the last one.
            end = std::max(AfterLastLineBreak(fd, start, end), start + skip);
            m_mark = static_cast<uint64_t>(end - start);
            if (!TailHash(fd, end, m_mark, m_markHash) || ftruncate(fd, end) != 0) return false;
        } else if (end > start + skip) {
            char last = '\n';
            if (pread(fd, &last, 1, end - 1) != 1) return false;
            if (last != '\n') {
                if (pwrite(fd, "\n", 1, end) != 1) return false;
                ++end;
            }
        }
        return skip == 0 || CutRange(fd, start, skip, end);
    }

    CFtpSession& m_ftp;
    CDownloadCopy& m_copy;
    uint64_t m_mark, m_markHash;
    std::map<std::string, uint64_t> m_sizes;  // remote path -> bytes it holds at least
};

}  // namespace

// The steps of a retrieval; what a server answers at each decides what the site holds afterwards.
// 1. The folder's listing finds logs an earlier run renamed and failed to fetch. Logs the site holds
//    (m_arrFetchedLogs) are never read again, whatever a listing shows or lacks. A listing refused or
//    broken: the run goes on without them, and says so.
// 2. The live log is renamed to a name of its own (RNFR, RNTO), so that hits logged meanwhile start
//    a new log. Refused at either step: the log is read in place, from the mark on, and stays.
// 3. Each renamed log is downloaded whole; a transfer refused, broken, or shorter than the log's
//    size (even when answered 226) fails the run, and the site stays as it was.
// 4. The copy is parsed: the renamed logs become held, to be deleted once the profile is saved
//    (RemoveStatsFile), and the mark follows the live log read in place.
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

    if (!CheckCommitRecord(error)) return FALSE;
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
        error = WithReason(kNoLogon, ftp.LogonFailure());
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
    const std::string folder = RemoteFolder(m_strFolder);
    const std::string live = folder + kLogName;
    CLogFetch run(ftp, copy, m_nFetchedPrefix, m_nFetchedPrefixHash);

    // 1.
    std::vector<std::string> fetch;
    std::string notListed;
    if (!run.FindLeftovers(folder, m_arrFetchedLogs, fetch))
        notListed = "Unable to list the server folder " + folder + " (" + ftp.m_strReply +
                    "): hit logs that an earlier run renamed there and could not fetch were not looked for. "
                    "They stay on the server until a run can list the folder.";
    // 2.
    const std::string renamed = folder + FetchName();
    const bool inPlace = !ftp.RenameRemoteFile(live, renamed);
    if (!inPlace) {
        run.SizeRenamed(live, renamed);
        fetch.push_back(renamed);
    }
    // 3.
    for (const std::string& remote : fetch)
        if (const char* failed = run.FetchWhole(remote)) {
            error = failed == kNoStats ? WithReason(failed, NotFetched(ftp)) : failed;
            return FALSE;
        }
    if (inPlace) {
        const off_t before = copy.Size();
        const char* failed = nullptr;
        const CLogFetch::InPlace read = run.ReadInPlace(live, failed);
        // Only a refusal before any data (no log there) lets the other logs count.
        if (read == CLogFetch::InPlace::kFailed || (read == CLogFetch::InPlace::kNoLog && fetch.empty())) {
            const std::string why = NotFetched(ftp);  // before the deletion speaks to the server
            if (read == CLogFetch::InPlace::kNoLog) DeleteHeldLogs(ftp);
            error = failed == kNoStats ? WithReason(failed, why) : failed;
            return FALSE;
        }
        if (copy.Size() == before && fetch.empty()) {
            DeleteHeldLogs(ftp);
            error = kNoStats;
            return FALSE;
        }
    }
    ftp.LogOffServer();

    // 4.
    if (!ParseLogFile(copy.Name(), m_arrStats, m_bModified, kLogName)) {
        error = kCannotOpenLocal;
        return FALSE;
    }
    copy.Keep(kLogName);
    m_arrFetchedLogs.insert(m_arrFetchedLogs.end(), fetch.begin(), fetch.end());
    m_nFetchedPrefix = run.Mark();
    m_nFetchedPrefixHash = run.MarkHash();
    if (!notListed.empty()) AppMessageBox(notListed, MB_OK | MB_ICONEXCLAMATION);
    error.clear();
    return TRUE;
}

// No new hits, but logs the saved profile holds are still there: they go now, on the connection
// that has just answered, rather than waiting for the next hit. Those the server keeps are said.
void CSite::DeleteHeldLogs(CFtpSession& ftp) {
    if (m_arrFetchedLogs.empty() || m_bModified || m_strFilePath.empty()) return;
    if (!DeleteFetchedLogs(ftp))
        AppMessageBox(WithReason(kCannotDelete, NotDeleted(m_arrFetchedLogs, ftp)),
                      MB_OK | MB_ICONEXCLAMATION);
}

// DELE of every log in m_arrFetchedLogs; those refused stay, unless the server shows they are gone
// (CDeletionEvidence). Logs deleted but still named would only be found gone by the next run, so the
// record is tidied too, but only while the site is what its file holds, so that it never names hits
// the file lacks.
BOOL CSite::DeleteFetchedLogs(CFtpSession& ftp) {
    CDeletionEvidence evidence(ftp);
    evidence.ProbeSizes(m_arrFetchedLogs);
    std::vector<std::string> left;
    for (const std::string& remote : m_arrFetchedLogs)
        if (!ftp.DeleteRemoteFile(remote) && !evidence.IsGone(remote)) left.push_back(remote);
    const BOOL all = left.empty();
    m_arrFetchedLogs = std::move(left);
    if (!m_bModified && !m_strFilePath.empty() && !m_strFileDigest.empty()) {
        CFetchedLogs logs{m_arrFetchedLogs, m_nFetchedPrefix, m_nFetchedPrefixHash};
        CProfileFile::WriteRecord(m_strFilePath, m_strFileDigest, logs, std::string(), false, nullptr);
    }
    return all;
}

BOOL CSite::RemoveStatsFile(std::string& error) {
    if (!CheckCommitRecord(error)) return FALSE;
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
        error = WithReason(kNoLogon, ftp.LogonFailure());
        return FALSE;
    }
    const BOOL all = DeleteFetchedLogs(ftp);
    ftp.LogOffServer();
    if (!all) {
        error = WithReason(kCannotDelete, NotDeleted(m_arrFetchedLogs, ftp));
        return FALSE;
    }
    error.clear();
    return TRUE;
}
