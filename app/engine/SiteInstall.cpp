// Installation of the tracking scripts: finding a folder where the server runs them, proving it over
// HTTP and producing the HTML code for the site's pages.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <set>

#include "AsciiCase.h"
#include "FtpSession.h"
#include "InternetSession.h"
#include "MessageHelpers.h"
#include "Notifier.h"
#include "Progress.h"
#include "QdxUtility.h"
#include "RemoteLogs.h"
#include "ScriptDef.h"
#include "Site.h"

namespace {

// Deeper than any real site; ends a link chain the loop check cannot see.
constexpr int kMaxScanDepth = 16;

const char* const kPicture = "trafalyxclear1x1.gif";

// Follows the log's address.
const char* const kLogServed =
    " is given to anyone who asks the web server for it, visitors' addresses included. Add a rule to "
    "the web server that denies trafalyx.log and its renamed copies in that folder (the README gives it "
    "for Apache, nginx and lighttpd).";

}  // namespace

int CSite::ListCandidateFolders(CInternetSession* session, const CScriptDefList& defs) {
    m_pSession = session;
    IProgress& progress = GetMainProgress();
    CFtpSession ftp;
    ftp.SetProgress(&progress);
    if (!LogOn(ftp)) return -1;
    std::string login;
    if (!ftp.GetCurrentDir(login, TRUE)) return -1;
    m_arrFolders.clear();
    for (const auto& def : defs) {
        std::string candidate = login + def->m_strPreferredFolder;
        if (ftp.ChangeDir(candidate.c_str())) m_arrFolders.push_back(candidate);
    }
    return static_cast<int>(m_arrFolders.size());
}

// One level of the folder scan. ancestors holds the server's own names (PWD) of the folders on the
// current path, so that a link back to one of them is not entered again.
static int ScanLevel(CSite& site, IProgress& progress, const std::string& start, int depth,
                     std::vector<std::string>& ancestors) {
    CFtpSession ftp;
    ftp.SetProgress(&progress);
    if (!site.LogOn(ftp)) return -1;
    std::string current;
    if (!start.empty()) {
        if (!ftp.ChangeDir(start.c_str())) return -1;
        current = start;
    } else if (!ftp.GetCurrentDir(current, TRUE)) {
        return -1;
    }
    std::string real;
    if (ftp.GetCurrentDir(real, TRUE) && !real.empty() &&
        std::find(ancestors.begin(), ancestors.end(), real) != ancestors.end()) {
        ftp.LogOffServer();
        return static_cast<int>(site.m_arrFolders.size());
    }
    if (!ftp.List("*")) return -1;
    std::vector<std::string> subfolders;
    for (int i = 0; i < ftp.GetEntryCount(); ++i) {
        if (!ftp.IsDirectoryEntry(i) || ftp.IsDotsEntry(i)) continue;
        // Every "//" made "/", copied rather than replaced in place (which GCC's -O3 takes for an
        // overlapping copy).
        std::string path;
        for (char c : current + "/" + ftp.GetEntryName(i))
            if (c != '/' || path.empty() || path.back() != '/') path += c;
        if (!progress.SetStatus(path.c_str())) return -1;
        site.m_arrFolders.push_back(path);
        subfolders.push_back(path);
    }
    ftp.LogOffServer();
    if (depth < kMaxScanDepth) {
        ancestors.push_back(real);
        for (const std::string& sub : subfolders) {
            if (progress.CheckCancel()) break;
            ScanLevel(site, progress, sub, depth + 1, ancestors);
        }
        ancestors.pop_back();
    }
    return static_cast<int>(site.m_arrFolders.size());
}

int CSite::ScanFolders(CInternetSession* session, const std::string& start) {
    m_pSession = session;
    IProgress& progress = GetMainProgress();
    std::vector<std::string> ancestors;
    int count = ScanLevel(*this, progress, start, 0, ancestors);
    // A cancel anywhere below ends the whole scan as cancelled.
    return progress.CheckCancel() ? -1 : count;
}

BOOL CSite::FindAndInstallScript(const CScriptDefList& defs) {
    IProgress& progress = GetMainProgress();
    const std::vector<std::string> candidates = m_arrFolders;
    for (const auto& def : defs) {
        m_strPreferredUrl = def->m_strPreferredUrl;
        const std::string& preferred = def->m_strPreferredFolder;
        if (preferred.empty() || m_strPreferredUrl.empty()) continue;
        for (const std::string& candidate : candidates) {
            std::string copy = AsciiLower(candidate);
            if (!copy.empty() && copy.front() == '/' && preferred.front() != '/') copy.erase(0, 1);
            if (copy.find(preferred) == std::string::npos) continue;
            std::string text = "Test execute " + def->m_strDescription;
            if (!progress.SetStatus(text.c_str())) {
                // The caller shows a nonzero code as a system error; a cancel is none, whatever the
                // sockets and the cancel question left behind.
                errno = 0;
                return FALSE;
            }
            if (InstallScript(*def, candidate) == INSTALL_OK) {
                m_strFolder = candidate;
                return TRUE;
            }
        }
    }
    errno = 0;
    return FALSE;
}

InstallResult CSite::InstallScript(const CScriptDef& def, const std::string& folder) {
    IProgress& progress = GetMainProgress();
    CFtpSession ftp;
    ftp.SetProgress(&progress);
    if (!LogOn(ftp)) return INSTALL_LOGON_FAILED;

    std::string testName;
    int result = UploadScript(ftp, def, "EXECUTETEST", folder, testName);
    if (result != 0) return static_cast<InstallResult>(result);
    // A test script left where the test failed could later answer for a folder it does not belong to.
    auto failed = [&](InstallResult code) {
        ftp.DeleteRemoteFile(RemoteFolder(folder) + testName);
        return code;
    };
    if (!progress.SetStatus("Verifying execute")) return failed(INSTALL_CANCELLED);
    std::string url = "http://" + m_strDomain + "/" + m_strPreferredUrl + "/" + testName;
    if (!HttpGet(url)) return failed(INSTALL_HTTP_FAILED);
    std::string reply = AsciiLower(m_strResponse);
    if (reply.find("execution test passed") == std::string::npos) return failed(INSTALL_NOT_EXECUTED);
    if (reply.find("could not create log file") != std::string::npos) return failed(INSTALL_UPLOAD_FAILED);
    if (reply.find("could not create config file") != std::string::npos) return failed(INSTALL_UPLOAD_FAILED);

    std::string remoteName;
    if ((result = UploadScript(ftp, def, "TRACK", folder, remoteName)) != 0)
        return static_cast<InstallResult>(result);
    if ((result = UploadScript(ftp, def, "VIEW", folder, remoteName)) != 0)
        return static_cast<InstallResult>(result);

    std::string remote = folder;
    size_t sep = remote.find_first_of("/\\");
    char separator = sep == std::string::npos ? '/' : remote[sep];
    if (remote.empty() || remote.back() != separator) remote += separator;
    remote += kPicture;
    std::string local = GetScriptDefFolder() + "/" + kPicture;
    if (!ftp.TransferFile(remote, local, FALSE, TRUE)) return INSTALL_UPLOAD_FAILED;

    m_strInsertCode = def.m_strInsertText;
    ReplaceAll(m_strInsertCode, "%URL%", m_strDomain + "/" + m_strPreferredUrl);
    WarnWhereTheLogIsServed(ftp, RemoteFolder(folder) + kHitLogName,
                            "http://" + m_strDomain + "/" + m_strPreferredUrl + "/" + kHitLogName);
    return INSTALL_OK;
}

void CSite::WarnWhereTheLogIsServed(CFtpSession& ftp, const std::string& logPath, const std::string& logUrl) {
    // Only a log that is there can be asked for: the test script removes the one it made itself.
    uint64_t size;
    if (!ftp.GetRemoteSize(logPath, size)) {
        if (!ftp.List(logPath.c_str()) || ftp.GetEntryCount() == 0) return;
    }
    // A plain GET of the file: no tracking script runs, so no hit is written.
    CInternetSession fallback;
    CInternetSession* session = m_pSession ? m_pSession : &fallback;
    std::string body;
    long status = 0;
    if (!session->Get(logUrl, body, &GetMainProgress(), nullptr, &status) || status < 200 || status > 299)
        return;
    AppMessageBox("The hit log " + logUrl + kLogServed, MB_OK | MB_ICONEXCLAMATION);
}

int CSite::UploadScript(CFtpSession& ftp, const CScriptDef& def, const char* kind, const std::string& folder,
                        std::string& remoteName) {
    const std::string dir = RemoteFolder(folder);
    std::string local;
    if (!def.WriteScript(kind, local, remoteName)) {
        if (!local.empty()) unlink(local.c_str());
        return 1;
    }
    remoteName = AsciiLower(remoteName);
    const std::string remote = dir + remoteName;
    int result = 4;
    if (ftp.TransferFile(remote, local, FALSE, FALSE)) {
        if (!def.m_strChmod.empty()) ftp.SendCommand("site chmod " + def.m_strChmod + " " + remote);
        result = 0;
    }
    unlink(local.c_str());
    return result;
}

BOOL CSite::HttpGet(const std::string& url) {
    if (CQdxUtility::GetVerboseFlag())
        AppMessageBox("About to send HTTP request to URL '" + url + "'", MB_OK);
    CInternetSession fallback;
    CInternetSession* session = m_pSession ? m_pSession : &fallback;
    std::string reply;
    if (!session->Get(url, reply, &GetMainProgress())) return FALSE;
    m_strResponse = std::move(reply);
    return TRUE;
}
