// Hit-log retrieval: fetch the tracking script's log over FTP, append its hits, delete it on the server.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <random>

#include "FtpSession.h"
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

// Appends the hits of a local hit log to the site. Bad lines are counted and reported in one box.
BOOL ParseLogFile(const std::string& path, CStatArray& stats, BOOL& modified) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return FALSE;
    CLocalTimeConverter times;
    size_t badLines = 0;
    std::string clean;
    auto handle = [&](std::string_view line) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.size() <= 5 || line.front() == '#') return;
        size_t bar = line.find('|');
        time_t t;
        if (!times.Parse(line.substr(0, bar), t)) {
            ++badLines;
            return;
        }
        // Neither the hit line nor the profile file can carry a CR or NUL inside a field.
        if (std::memchr(line.data(), '\r', line.size()) || std::memchr(line.data(), '\0', line.size())) {
            clean.assign(line);
            for (char& c : clean)
                if (c == '\r' || c == '\0') c = ' ';
            line = clean;
        }
        std::string_view fields[4];
        size_t pos = bar == std::string_view::npos ? line.size() : bar + 1;
        for (std::string_view& field : fields) {
            size_t end = std::min(line.find('|', pos), line.size());
            field = line.substr(pos, end - pos);
            pos = end < line.size() ? end + 1 : end;
        }
        stats.Append(t, fields[0], fields[1], fields[2], fields[3]);
        modified = TRUE;
    };

    std::vector<char> buffer(1 << 20);
    // Room for every line at once: growing a million records step by step costs more than this pass.
    size_t lines = 1;
    for (ssize_t n; (n = read(fd, buffer.data(), buffer.size())) > 0;)
        lines += static_cast<size_t>(std::count(buffer.data(), buffer.data() + n, '\n'));
    if (lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return FALSE;
    }
    stats.reserve(stats.size() + lines);
    size_t kept = 0;  // bytes of an unfinished line at the start of the buffer
    for (;;) {
        if (kept == buffer.size()) buffer.resize(buffer.size() * 2);
        ssize_t n = read(fd, buffer.data() + kept, buffer.size() - kept);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        size_t end = kept + static_cast<size_t>(n);
        const char* start = buffer.data();
        const char* limit = buffer.data() + end;
        while (const char* lf =
                   static_cast<const char*>(memchr(start, '\n', static_cast<size_t>(limit - start)))) {
            handle(std::string_view(start, static_cast<size_t>(lf - start)));
            start = lf + 1;
        }
        kept = static_cast<size_t>(limit - start);
        memmove(buffer.data(), start, kept);
    }
    close(fd);
    if (kept > 0) handle(std::string_view(buffer.data(), kept));

    if (badLines == 1)
        AppMessageBox("Incorrect log file format", MB_OK);
    else if (badLines > 1)
        AppMessageBox("Incorrect log file format (" + std::to_string(badLines) + " lines could not be read)",
                      MB_OK);
    return TRUE;
}

}  // namespace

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

    // Logs a failed earlier run renamed but never deleted come first, oldest first.
    const std::string folder = RemoteFolder(m_strFolder);
    std::vector<std::string> fetch;
    if (ftp.List(folder.c_str())) {
        for (int i = 0; i < ftp.GetEntryCount(); ++i)
            if (!ftp.IsDirectoryEntry(i) && IsFetchName(ftp.GetEntryName(i)))
                fetch.push_back(folder + ftp.GetEntryName(i));
        std::sort(fetch.begin(), fetch.end());
    }
    // The live log is renamed before it is read: the script then starts a new one, and what it
    // logs meanwhile is kept for the next retrieval instead of being deleted unread. A server that
    // will not rename gets the log fetched (and later deleted) where it is.
    const std::string live = folder + kLogName;
    const std::string renamed = folder + FetchName();
    std::string direct = live;
    if (ftp.RenameRemoteFile(live, renamed)) {
        fetch.push_back(renamed);
        direct.clear();
    }

    // Download into a file of our own, so that concurrent runs cannot mix their copies; it becomes
    // the local "trafalyx.log" once read.
    char temp[] = "trafalyx.log.XXXXXX";
    int fd = mkstemp(temp);
    if (fd < 0) {
        error = kCannotOpenLocal;
        return FALSE;
    }
    auto fail = [&](const char* why) {
        close(fd);
        unlink(temp);
        error = why;
        return FALSE;
    };
    for (const std::string& remote : fetch)
        if (!ftp.TransferFile(remote, temp, TRUE, FALSE, TRUE)) return fail(kNoStats);
    if (!direct.empty()) {
        off_t before = lseek(fd, 0, SEEK_END);
        if (ftp.TransferFile(direct, temp, TRUE, FALSE, TRUE)) {
            fetch.push_back(direct);
        } else {
            // Only a server's refusal before any data (no log there) lets the other logs count.
            bool refused = (ftp.m_nReplyClass == 4 || ftp.m_nReplyClass == 5) &&
                           ReplyCode(ftp.m_strReply) > 0 && lseek(fd, 0, SEEK_END) == before;
            if (!refused || fetch.empty()) return fail(kNoStats);
        }
    }
    close(fd);
    ftp.LogOffServer();

    BOOL parsed = ParseLogFile(temp, m_arrStats, m_bModified);
    if (!parsed || rename(temp, kLogName) != 0) unlink(temp);
    if (!parsed) {
        error = kCannotOpenLocal;
        return FALSE;
    }
    m_arrFetchedLogs = fetch;
    error.clear();
    return TRUE;
}

BOOL CSite::RemoveStatsFile(std::string& error) {
    GetMainProgress().SetStatus("Removing stats file");
    if (m_arrFetchedLogs.empty()) {
        error = kCannotDelete;
        return FALSE;
    }
    CFtpSession ftp;
    if (!LogOn(ftp)) {
        error = kNoLogon;
        return FALSE;
    }
    std::vector<std::string> left;
    for (const std::string& remote : m_arrFetchedLogs)
        if (!ftp.DeleteRemoteFile(remote)) left.push_back(remote);
    ftp.LogOffServer();
    m_arrFetchedLogs = left;
    if (!left.empty()) {
        error = kCannotDelete;
        return FALSE;
    }
    error.clear();
    return TRUE;
}
