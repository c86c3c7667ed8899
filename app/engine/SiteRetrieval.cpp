// Hit-log retrieval: fetch the tracking script's log over FTP, append its hits, delete it on the server.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cassert>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
#include <set>

#include "AsciiCase.h"
#include "AtomicFile.h"
#include "Decimal.h"
#include "FtpSession.h"
#include "HitLogParser.h"
#include "LocalTime.h"
#include "MessageHelpers.h"
#include "NewPart.h"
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

}  // namespace

void CSite::SetOpenFileChooser(OpenFileChooser chooser) {
    Chooser() = std::move(chooser);
}

BOOL CSite::LogOn(CFtpSession& ftp) {
    // Never an empty password in place of one that cannot be opened: servers ban wrong logons.
    if (std::string why; !OpenSealedPasswords(why)) {
        ftp.m_strReply = why;
        return FALSE;
    }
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
            char name[sizeof "trafalyx.log.XXXXXX"];
            strcpy(name, Template());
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
    // The names Create makes, for a failure's text.
    static const char* Template() { return "trafalyx.log.XXXXXX"; }
    off_t Size() const {
        struct stat st;
        return fstat(m_fd, &st) == 0 ? st.st_size : -1;
    }

private:
    int m_fd = -1;
    std::string m_strName;
    bool m_bKept = false;
};

// Copies left in the current folder by runs that were killed during a download.
void RemoveDownloadLeftovers() {
    DIR* dir = opendir(".");
    if (!dir) return;
    while (const dirent* e = readdir(dir)) {
        if (!IsTempName(e->d_name, std::string(kLogName) + ".")) continue;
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

// A size field of a listing entry; nothing unless it is all digits.
std::optional<uint64_t> ListedSize(const std::string& field) {
    uint64_t size = 0;
    if (!ParseDecimal(field, size) || size > static_cast<uint64_t>(INT64_MAX)) return std::nullopt;
    return size;
}

std::string BaseName(const std::string& remote) {
    return remote.substr(remote.rfind('/') + 1);
}

// A listing entry's name as this program wrote it: servers may list names in another case, and the
// live log and renamed logs are lower case.
std::string EntryName(const CFtpSession& ftp, int entry) {
    return AsciiLower(ftp.GetEntryName(entry));
}

// The bytes the server says one file holds: SIZE, else a listing of that file alone, which vsftpd
// answers with the name and proftpd and pure-ftpd with the path as given. Nothing when neither tells.
std::optional<uint64_t> ServerSize(CFtpSession& ftp, const std::string& remote) {
    uint64_t size = 0;
    if (ftp.GetRemoteSize(remote, size)) return size;
    if (!ftp.List(remote.c_str()) || ftp.GetEntryCount() != 1 || ftp.IsDirectoryEntry(0)) return std::nullopt;
    const std::string name = EntryName(ftp, 0);
    if (name != BaseName(remote) && name != AsciiLower(remote)) return std::nullopt;
    return ListedSize(ftp.GetEntryField(0, 2));
}

// Whether a log may be gone, as when an earlier DELE was done and its reply lost. Refusals and
// incomplete listings must never read as "gone": servers answer 550 to a DELE they do not allow, 550 to
// SIZE in ASCII mode, where SIZE is denied or for files they will not size, and listings may be cut
// short, capped, or leave names out or change their case. The one answer that tells is a 550 to RETR
// before any data, for a log this program has downloaded before (every held log was); and even that a
// server gives for a file it will not send for now, so such a log keeps its mark (m_fetched.gone).
bool RetrRefused(const CFtpSession& ftp, const std::string& remote) {
    return ftp.ReplyCode() == 550 && ftp.m_nReceived == 0 && ftp.LastCommand() == "RETR " + remote;
}

// What a held log holds on the server now: its size when the server tells it (SIZE, a listing of the
// log alone, else the bytes a RETR of it brings when at least what was read: a renamed log never
// shrinks, so fewer is a transfer cut short, whatever the server answered), gone (RETR answered 550
// with no data), or not told, with why in `why`.
struct CServerLog {
    std::optional<uint64_t> size;
    bool gone = false;
    std::string why;
};
CServerLog ProbeHeldLog(CFtpSession& ftp, const CHeldLog& held) {
    assert(held.read);
    CServerLog log;
    if ((log.size = ServerSize(ftp, held.path))) return log;
    if (!ftp.TransferFile(held.path, "/dev/null", TRUE, TRUE, TRUE)) {
        log.gone = RetrRefused(ftp, held.path);
        log.why = ftp.LastExchange();
    } else if (ftp.m_nReceived < held.read->bytes) {
        log.why = "The size of " + held.path + " is not told: a download of it brought " +
                  std::to_string(ftp.m_nReceived) + " bytes, fewer than the " +
                  std::to_string(held.read->bytes) + " read of it (" + ftp.LastExchange() + ").";
    } else {
        log.size = ftp.m_nReceived;
    }
    return log;
}

// What a step of the fetch came to. A run fails on kFailed (a log not fetched whole: "Unable to
// retrieve stats file, or no new stats exist") and on kNotWritten (the local copy: "Unable to open
// temporary log file"), with why on the next line; an empty why on kFailed: the server's answers tell.
struct CFetchResult {
    enum Kind {
        kDone,     // read; its mark moved on
        kOther,    // nothing taken: the log is read whole instead (a resumed read only)
        kRefused,  // refused before any data: no log there (the live log read in place)
        kGone,     // a held log refused with 550 before any data while no size says it is there
        kUnread,   // a held log grown, or of a size not told, that the server will not send; why says so
        kFailed,
        kNotWritten,
    };
    Kind kind = kDone;
    std::string why;

    static CFetchResult Failed(std::string why = std::string()) { return {kFailed, std::move(why)}; }
    bool Fails() const { return kind == kFailed || kind == kNotWritten; }
};

// The logs of one retrieval, downloaded one after the other into one copy. Each is ended by a line
// break of its own, so no two logs' lines are ever joined, and loses the parts read before (the marks:
// the live log's, and earlier ones a renamed log may begin with) wherever they stand in it.
class CLogFetch {
public:
    CLogFetch(CFtpSession& ftp, CDownloadCopy& copy, CLogMark live, std::vector<CLogMark> earlier)
        : m_ftp(ftp), m_copy(copy), m_live(live), m_earlier(std::move(earlier)) {}

    // What the folder's listing shows: renamed logs that are neither held nor gone (left by runs that
    // failed), oldest first, and the gone logs it shows again (their indices in `gone`).
    struct CLeftovers {
        std::vector<std::string> fetch;
        std::vector<size_t> back;
    };
    // Nothing when the listing failed. A log is known by its name, whatever form the folder setting
    // takes ("/site/.", "//site", a symbolic link to it): names are unique.
    std::optional<CLeftovers> FindLeftovers(const std::string& folder, const CFetchedLogs& fetched) {
        if (!m_ftp.List(folder.c_str())) return std::nullopt;
        CLeftovers found;
        auto named = [](const std::vector<CHeldLog>& logs, const std::string& name) {
            return std::find_if(logs.begin(), logs.end(),
                                [&](const CHeldLog& log) { return BaseName(log.path) == name; });
        };
        for (int i = 0; i < m_ftp.GetEntryCount(); ++i) {
            const std::string name = EntryName(m_ftp, i);
            if (m_ftp.IsDirectoryEntry(i) || (name != kLogName && !IsFetchName(name))) continue;
            const auto held = named(fetched.held, name);
            const auto gone = named(fetched.gone, name);
            const std::string path = held != fetched.held.end()   ? held->path
                                     : gone != fetched.gone.end() ? gone->path
                                                                  : folder + name;
            if (const auto size = ListedSize(m_ftp.GetEntryField(i, 2))) {
                m_sizes[path] = *size;
                // A renamed log's listed size is its own; the live log's only a lower bound for the log
                // it is renamed to.
                if (name != kLogName) m_exact.insert(path);
            }
            if (name == kLogName) continue;
            if (held != fetched.held.end()) continue;
            if (gone != fetched.gone.end())
                found.back.push_back(static_cast<size_t>(gone - fetched.gone.begin()));
            else
                found.fetch.push_back(path);
        }
        std::sort(found.fetch.begin(), found.fetch.end());
        return found;
    }

    // A log of `gone` the server answers for though the listing failed: its size is told.
    bool Answers(const CHeldLog& log) {
        const std::optional<uint64_t> size = ServerSize(m_ftp, log.path);
        if (!size) return false;
        m_sizes[log.path] = *size;
        m_exact.insert(log.path);
        return true;
    }

    // Whether lines may have been added to a held log after its download (a tracking request that
    // opened the live log just before its rename): the server's size is more than was read, or the
    // server tells no size, and then the rest is read to see.
    bool HasGrown(const CHeldLog& log) {
        if (!log.read) return false;
        const auto listed = m_sizes.find(log.path);
        const std::optional<uint64_t> size =
            listed != m_sizes.end() ? listed->second : ServerSize(m_ftp, log.path);
        if (!size) {
            m_unsized.insert(log.path);  // SIZE was asked: the rest's download need not ask again
            return true;
        }
        m_sizes[log.path] = *size;
        m_exact.insert(log.path);
        return *size > log.read->bytes;
    }

    // The live log, just renamed, no longer grows but by a request that opened it before: its own size
    // is what its download must bring. The size listed before the rename is only a lower bound.
    void SizeRenamed(const std::string& live, const std::string& renamed) {
        if (const std::optional<uint64_t> size = ServerSize(m_ftp, renamed)) {
            m_sizes[renamed] = *size;
            m_exact.insert(renamed);
        } else if (const auto it = m_sizes.find(live); it != m_sizes.end()) {
            m_sizes[renamed] = it->second;
        }
    }

    // A renamed log from its start, into log (its path and what was read). The part of the live log
    // read in place, or an earlier one, goes wherever it stands, and is forgotten: that log no longer
    // grows at its start.
    CFetchResult FetchWhole(const std::string& remote, CHeldLog& log) {
        assert(IsFetchPath(remote));
        const CDownload got = Download(remote, 0);
        CNewPart part = NewPart(LogKind::kRenamed, remote, CLogMark{}, got);
        for (size_t i = 0; part.verdict == CNewPart::Verdict::kNew && i <= m_earlier.size(); ++i) {
            const CLogMark& mark = i == 0 ? m_live : m_earlier[i - 1];
            if (mark.bytes == 0) continue;
            CNewPart there = NewPart(LogKind::kRenamed, remote, mark, got);
            if (there.verdict == CNewPart::Verdict::kNew && !there.found) continue;
            part = std::move(there);
            if (part.verdict != CNewPart::Verdict::kNew) break;
            if (i == 0)
                m_live = CLogMark{};
            else
                m_earlier.erase(m_earlier.begin() + static_cast<std::ptrdiff_t>(i - 1));
            break;
        }
        if (part.verdict != CNewPart::Verdict::kNew) return Failed(part);
        log = {remote, part.next};
        return Take(part, got.start);
    }

    // What was added to a held log after the part read. A renamed log only grows, so one that does
    // not begin with that part any more is left alone and the run fails. Refused before any data: kGone
    // when the answer is 550 and the server told no size (nothing says it is there), else kUnread.
    CFetchResult FetchRest(CHeldLog& log) {
        const off_t start = m_copy.Size();
        CFetchResult local;
        const CNewPart part = Continue(LogKind::kHeld, log.path, *log.read, true, local);
        if (local.Fails()) return local;
        if (part.verdict == CNewPart::Verdict::kNoLog) {
            const std::optional<uint64_t> size = SizeOf(log.path);
            const bool told = size && m_exact.count(log.path) > 0;
            if (!told && RetrRefused(m_ftp, log.path)) return {CFetchResult::kGone, std::string()};
            const std::string what = told ? " (" + std::to_string(*size) + " bytes on the server, " +
                                                std::to_string(log.read->bytes) + " of them read)"
                                          : ", whose size the server does not tell,";
            return {CFetchResult::kUnread, "The hit log " + log.path + what +
                                               " stays there unread until the server sends it:\n" +
                                               m_ftp.LastExchange()};
        }
        if (part.verdict != CNewPart::Verdict::kNew) return Failed(part);
        if (CFetchResult taken = Take(part, start); taken.Fails()) return taken;
        *log.read = part.next;
        return {};
    }

    // The live log of a server that will not rename it: from the mark on when its bytes before the
    // mark are still the same, else whole, without the part read wherever it still stands.
    // kRefused: refused before any data (no log there).
    CFetchResult ReadInPlace(const std::string& live) {
        const off_t start = m_copy.Size();
        const std::optional<uint64_t> size = SizeOf(live);
        // Shorter than the part read, as the server says: trimmed or replaced, which only the whole log
        // shows.
        const bool shorter = size && *size < m_live.bytes;
        CFetchResult local;
        const CNewPart part = Continue(LogKind::kLive, live, m_live, !shorter, local);
        if (local.Fails()) return local;
        if (part.verdict == CNewPart::Verdict::kNoLog) return {CFetchResult::kRefused, std::string()};
        if (part.verdict != CNewPart::Verdict::kNew) return Failed(part);
        // A new log. The part read stays known, as a renamed log not fetched yet may hold it; by its
        // bytes and hash, as the record keeps an earlier part.
        if (!part.found && m_live.bytes > 0) m_earlier.push_back(CLogMark{m_live.bytes, m_live.hash, {}});
        if (CFetchResult taken = Take(part, start); taken.Fails()) return taken;
        m_live = part.next;
        return {};
    }

    CLogMark Live() const { return m_live; }
    const std::vector<CLogMark>& Earlier() const { return m_earlier; }
    // What the run decided where the part read stood at more than one place.
    const std::vector<std::string>& Decisions() const { return m_decisions; }

private:
    // One download of a log into the copy, whole or from `from` on (REST), with what the server told.
    CDownload Download(const std::string& remote, uint64_t from) {
        CDownload got;
        got.fd = m_copy.Fd();
        got.start = m_copy.Size();
        got.from = from;
        got.size = SizeOf(remote);
        got.exact = m_exact.count(remote) > 0;
        got.completed = m_ftp.TransferFile(remote, m_copy.Name(), TRUE, TRUE, TRUE, from);
        got.end = m_copy.Size();
        got.code = m_ftp.ReplyCode();
        got.answer = m_ftp.LastExchange();
        return got;
    }

    // A log read before, from its mark on: REST to the mark's checked tail when resume, else (or when
    // that is refused or brings other bytes) whole. local: the copy could not be cut back.
    CNewPart Continue(LogKind kind, const std::string& remote, const CLogMark& mark, bool resume,
                      CFetchResult& local) {
        const off_t start = m_copy.Size();
        if (resume && mark.bytes > kCheckedTail) {
            CNewPart part = NewPart(kind, remote, mark, Download(remote, mark.bytes - kCheckedTail));
            if (part.verdict != CNewPart::Verdict::kWhole) return part;
            if (ftruncate(m_copy.Fd(), start) != 0) {
                local = NotWritten();
                return part;
            }
        }
        return NewPart(kind, remote, mark, Download(remote, 0));
    }

    // The failure of a part that cannot be taken, with its cause (none: the server's answers tell).
    CFetchResult Failed(const CNewPart& part) const {
        if (part.copyFailed)
            return {CFetchResult::kNotWritten,
                    FileErrorText("read", m_copy.Name(), errno != 0 ? errno : EIO)};
        return CFetchResult::Failed(part.why);
    }

    // Leaves in the copy, from start, only the new part's whole lines, ended by a line break of their
    // own so that no two logs' lines are ever joined.
    CFetchResult Take(const CNewPart& part, off_t start) {
        assert(part.verdict == CNewPart::Verdict::kNew && start <= part.begin && part.begin <= part.lines);
        const int fd = m_copy.Fd();
        if (ftruncate(fd, part.lines) != 0) return NotWritten();
        if (part.lines > part.begin) {
            char last = '\n';
            if (pread(fd, &last, 1, part.lines - 1) != 1) return NotWritten();
            if (last != '\n' && pwrite(fd, "\n", 1, part.lines) != 1) return NotWritten();
        }
        if (part.begin > start && !CutRange(fd, start, part.begin - start, m_copy.Size()))
            return NotWritten();
        if (part.decided) m_decisions.push_back(part.why);
        return {};
    }

    // The local copy could not be written: its path and the system's error, errno at the call.
    CFetchResult NotWritten() const {
        return {CFetchResult::kNotWritten, FileErrorText("write", m_copy.Name(), errno != 0 ? errno : EIO)};
    }

    // Bytes the log holds at least: as listed, else by SIZE; unknown when the server tells neither.
    std::optional<uint64_t> SizeOf(const std::string& remote) {
        if (const auto it = m_sizes.find(remote); it != m_sizes.end()) return it->second;
        uint64_t size = 0;
        if (m_unsized.count(remote) == 0 && m_ftp.GetRemoteSize(remote, size)) {
            m_exact.insert(remote);
            return m_sizes[remote] = size;
        }
        m_unsized.insert(remote);
        return std::nullopt;
    }

    CFtpSession& m_ftp;
    CDownloadCopy& m_copy;
    CLogMark m_live;
    std::vector<CLogMark> m_earlier;
    std::map<std::string, uint64_t> m_sizes;  // remote path -> bytes it holds at least
    std::set<std::string> m_exact;            // ... and those whose size the server gave for the file itself
    std::set<std::string> m_unsized;          // those SIZE told nothing of
    std::vector<std::string> m_decisions;
};

}  // namespace

// The steps of a retrieval; what a server answers at each decides what the site holds afterwards.
// 1. The folder's listing finds logs an earlier run renamed and failed to fetch. Held and gone logs
//    are known by their names: of a held log (m_fetched.held) only lines added after its download are
//    ever read, and a gone one (m_fetched.gone) the server shows again is held again, read from its
//    mark on. A listing refused or broken: the run goes on without the others, and says so.
// 2. The sizes the server tells of the held logs: a log larger than what was read grew after its
//    download; one whose size is not told is read on from its mark to see.
// 3. The live log is renamed to a name of its own (RNFR, RNTO), so that hits logged meanwhile start a
//    new log. Refused at either step: the log is read in place, from the mark on, and stays.
// 4. Each renamed log is downloaded whole, each held log that grew from where its download stopped;
//    a transfer refused, broken, or shorter than the log's size (even when answered 226) fails the
//    run, and the site stays as it was. A held log refused with 550 while no size was told is gone;
//    one that grew but is refused stays held, and the run says so.
// 5. The copy is parsed: the renamed logs become held, with how much of each was read, to be deleted
//    once the profile is saved (RemoveStatsFile), and the marks follow the live log read in place.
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
        error = WithReason(kCannotOpenLocal, FileErrorText("create", copy.Template()));
        return FALSE;
    }
    const std::string folder = RemoteFolder(m_strFolder);
    const std::string live = folder + kLogName;
    CLogFetch run(ftp, copy, m_fetched.live, m_fetched.earlier);
    // The cause on the next line: what the run found wrong, else the server's answers.
    auto fail = [&](const CFetchResult& result) {
        assert(result.Fails());
        error = result.kind == CFetchResult::kNotWritten
                    ? WithReason(kCannotOpenLocal, result.why)
                    : WithReason(kNoStats, result.why.empty() ? NotFetched(ftp) : result.why);
        return FALSE;
    };

    // 1.
    std::optional<CLogFetch::CLeftovers> listed = run.FindLeftovers(folder, m_fetched);
    std::string notListed;
    if (!listed) {
        notListed = "Unable to list the server folder " + folder + " (" + ftp.m_strReply +
                    "): hit logs that an earlier run renamed there and could not fetch were not looked for. "
                    "They stay on the server until a run can list the folder.";
        listed.emplace();
        for (size_t i = 0; i < m_fetched.gone.size(); ++i)
            if (run.Answers(m_fetched.gone[i])) listed->back.push_back(i);
    }
    std::vector<std::string>& fetch = listed->fetch;
    const std::vector<size_t>& back = listed->back;
    std::vector<CHeldLog> held = m_fetched.held, gone;
    for (size_t i = 0; i < m_fetched.gone.size(); ++i)
        (std::find(back.begin(), back.end(), i) != back.end() ? held : gone).push_back(m_fetched.gone[i]);
    // 2.
    std::vector<size_t> grown;
    for (size_t i = 0; i < held.size(); ++i)
        if (run.HasGrown(held[i])) grown.push_back(i);
    // 3.
    const std::string renamed = folder + FetchName();
    const bool inPlace = !ftp.RenameRemoteFile(live, renamed);
    if (!inPlace) {
        run.SizeRenamed(live, renamed);
        fetch.push_back(renamed);
    }
    // 4.
    std::vector<CHeldLog> fetched(fetch.size());
    for (size_t i = 0; i < fetch.size(); ++i)
        if (const CFetchResult result = run.FetchWhole(fetch[i], fetched[i]); result.Fails())
            return fail(result);
    std::string unread;
    std::vector<bool> isGone(held.size(), false);
    for (const size_t i : grown) {
        const CFetchResult result = run.FetchRest(held[i]);
        if (result.Fails()) return fail(result);
        if (result.kind == CFetchResult::kGone) isGone[i] = true;
        if (result.kind == CFetchResult::kUnread) unread += (unread.empty() ? "" : "\n") + result.why;
    }
    if (inPlace) {
        const off_t before = copy.Size();
        const CFetchResult read = run.ReadInPlace(live);
        const bool others = !fetch.empty() || !grown.empty();
        // Only a refusal before any data (no log there) lets the other logs count.
        if (read.Fails() || (read.kind == CFetchResult::kRefused && !others)) {
            fail(read.Fails() ? read : CFetchResult::Failed());  // before the deletion speaks to the server
            if (read.kind == CFetchResult::kRefused) DeleteHeldLogs(ftp);
            return FALSE;
        }
        if (copy.Size() == before && !others) {
            DeleteHeldLogs(ftp);
            error = kNoStats;
            return FALSE;
        }
    }
    ftp.LogOffServer();

    // 5.
    if (!ParseLogFile(copy.Name(), m_arrStats, m_bModified, kLogName)) {
        error = WithReason(kCannotOpenLocal, FileErrorText("read", copy.Name()));
        return FALSE;
    }
    copy.Keep(kLogName);
    m_fetched.held.clear();
    for (size_t i = 0; i < held.size(); ++i) (isGone[i] ? gone : m_fetched.held).push_back(held[i]);
    m_fetched.held.insert(m_fetched.held.end(), fetched.begin(), fetched.end());
    m_fetched.gone = std::move(gone);
    // A log is held once: the leftovers were those neither held nor gone, and the rename made a name of
    // its own.
    assert([&] {
        std::set<std::string> names;
        for (const CHeldLog& log : m_fetched.held) names.insert(BaseName(log.path));
        for (const CHeldLog& log : m_fetched.gone) names.insert(BaseName(log.path));
        return names.size() == m_fetched.held.size() + m_fetched.gone.size();
    }());
    m_fetched.live = run.Live();
    m_fetched.earlier = run.Earlier();
    if (!notListed.empty()) AppMessageBox(notListed, MB_OK | MB_ICONEXCLAMATION);
    for (const std::string& decided : run.Decisions()) AppMessageBox(decided, MB_OK | MB_ICONEXCLAMATION);
    if (!unread.empty()) AppMessageBox(WithReason(kNoStats, unread), MB_OK | MB_ICONEXCLAMATION);
    error.clear();
    return TRUE;
}

// No new hits, but logs the saved profile holds are still there: they go now, on the connection
// that has just answered, rather than waiting for the next hit. Those the server keeps are said.
void CSite::DeleteHeldLogs(CFtpSession& ftp) {
    if (m_fetched.held.empty() || m_bModified || m_strFilePath.empty()) return;
    std::string kept;
    if (!DeleteFetchedLogs(ftp, kept))
        AppMessageBox(WithReason(kCannotDelete, kept), MB_OK | MB_ICONEXCLAMATION);
}

// DELE of every log in m_fetched.held whose size the server tells as what was read of it. One larger
// gained lines after its download, which the next retrieval reads; one whose size is not told, or is
// told below what was read (a renamed log never shrinks: it is not the log read), stays, and kept says
// which and why. A DELE refused keeps the log too. A RETR answered 550 with no data while no size is
// told moves it to m_fetched.gone with its mark: should the server show it again, only what was added
// is read. The record is then brought up to date, but only while the site is what its file holds, so
// that it never names hits the file lacks.
BOOL CSite::DeleteFetchedLogs(CFtpSession& ftp, std::string& kept) {
    std::vector<CHeldLog> left;
    std::string paths, answers;
    auto keep = [&](const CHeldLog& log, const std::string& why) {
        left.push_back(log);
        paths += " " + log.path;
        answers += "\n" + why;
    };
    for (const CHeldLog& log : m_fetched.held) {
        assert(IsFetchPath(log.path));
        if (!log.read) {
            // A line of an older version: its hits were read whole, so it is never read again, only
            // deleted. A DELE refused and a RETR answered 550 keep it held without a word: gone for
            // good it costs a DELE a run; shown again it is deleted once the server lets it.
            if (ftp.DeleteRemoteFile(log.path)) continue;
            const std::string refused = ftp.LastExchange();
            if (ftp.ReplyCode() != 0 && !ftp.TransferFile(log.path, "/dev/null", TRUE, TRUE, TRUE) &&
                RetrRefused(ftp, log.path))
                left.push_back(log);
            else
                keep(log, refused);
            continue;
        }
        const CServerLog there = ProbeHeldLog(ftp, log);
        if (there.gone) {
            m_fetched.gone.push_back(log);
        } else if (!there.size) {
            keep(log, there.why);
        } else if (*there.size < log.read->bytes) {
            keep(log, "The server tells " + std::to_string(*there.size) + " bytes of " + log.path +
                          ", fewer than the " + std::to_string(log.read->bytes) +
                          " read of it: a renamed log never shrinks, so this is not the log read; it is "
                          "neither read nor deleted.");
        } else if (*there.size > log.read->bytes) {
            left.push_back(log);
        } else if (!ftp.DeleteRemoteFile(log.path)) {
            keep(log, ftp.LastExchange());
        }
    }
    m_fetched.held = std::move(left);
    if (!m_bModified && !m_strFilePath.empty() && !m_strFileDigest.empty())
        CProfileFile::WriteRecord(m_strFilePath, m_strFileDigest, m_fetched, std::string(), false, nullptr);
    if (paths.empty()) return TRUE;
    kept = "Kept on the server:" + paths + answers;
    return FALSE;
}

BOOL CSite::RemoveStatsFile(std::string& error) {
    if (!CheckCommitRecord(error)) return FALSE;
    GetMainProgress().SetStatus("Removing stats file");
    if (m_fetched.held.empty()) {
        // A log read in place stays on the server; nothing else was fetched.
        if (m_fetched.live.bytes > 0) {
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
    std::string kept;
    const BOOL all = DeleteFetchedLogs(ftp, kept);
    ftp.LogOffServer();
    if (!all) {
        error = WithReason(kCannotDelete, kept);
        return FALSE;
    }
    error.clear();
    return TRUE;
}
