// Installation of the tracking scripts: finding a folder where the server runs them, proving it over
// HTTP and producing the HTML code for the site's pages.
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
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

// How much of a reply the installation's failure shows.
constexpr size_t kShownReply = 80;

// The start of a reply as a message shows it, quoted: line ends and other control bytes as escapes,
// "..." where it was cut.
std::string Beginning(const std::string& reply) {
    std::string out = "\"";
    for (size_t i = 0; i < reply.size() && i < kShownReply; ++i) {
        const unsigned char c = static_cast<unsigned char>(reply[i]);
        if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c < 0x20 || c == 0x7F) {
            char hex[8];
            snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + (reply.size() > kShownReply ? "\"..." : "\"");
}

// Whether the reply is the script's own text: the server handed the file out instead of running it.
// Line ends may have become CR LF on the way.
bool IsScriptText(const std::string& reply, const std::string& script) {
    std::string start;
    for (size_t i = 0; i < reply.size() && start.size() < kShownReply; ++i)
        if (reply[i] != '\r') start += reply[i];
    const size_t n = std::min(start.size(), script.size());
    return n > 0 && start.compare(0, n, script, 0, n) == 0 && (n == script.size() || n == kShownReply);
}

// The line that says no candidate folder fits any definition.
std::string NoFolderFits(const CScriptDefList& defs, size_t searched) {
    if (searched == 0) return "No folder for the scripts was found: the server showed no folders.";
    std::string wanted;
    for (const auto& def : defs)
        if (!def->m_strPreferredFolder.empty() && !def->m_strPreferredUrl.empty())
            wanted += (wanted.empty() ? "" : " or ") + def->m_strPreferredFolder + " (" +
                      def->m_strDescription + ")";
    if (wanted.empty()) return "No folder for the scripts was found: no script definition names one.";
    return "No folder for the scripts was found: none named " + wanted + " among the " +
           std::to_string(searched) + (searched == 1 ? " folder" : " folders") + " on the server.";
}

// At most this many folders tried are named in the installation's failure.
constexpr size_t kShownTries = 5;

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
    std::vector<std::string> tried;  // why each folder tried failed
    auto problem = [&](const std::string& last) {
        std::string text;
        for (size_t i = 0; i < tried.size() && i < kShownTries; ++i) text += (i ? "\n" : "") + tried[i];
        if (tried.size() > kShownTries)
            text += "\n(" + std::to_string(tried.size() - kShownTries) + " more folders tried)";
        if (!last.empty()) text += (text.empty() ? "" : "\n") + last;
        return text;
    };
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
                m_strInstallProblem = problem("Cancelled.");
                // The caller shows a nonzero code as a system error; a cancel is none, whatever the
                // sockets and the cancel question left behind.
                errno = 0;
                return FALSE;
            }
            if (InstallScript(*def, candidate) == INSTALL_OK) {
                m_strFolder = candidate;
                m_strInstallProblem.clear();
                return TRUE;
            }
            tried.push_back(m_strInstallProblem);
        }
    }
    m_strInstallProblem = tried.empty() ? NoFolderFits(defs, candidates.size()) : problem("");
    errno = 0;
    return FALSE;
}

InstallResult CSite::InstallScript(const CScriptDef& def, const std::string& folder) {
    IProgress& progress = GetMainProgress();
    auto fail = [this](InstallResult code, const std::string& why) {
        m_strInstallProblem = why;
        return code;
    };
    CFtpSession ftp;
    ftp.SetProgress(&progress);
    if (!LogOn(ftp))
        return fail(INSTALL_LOGON_FAILED, "FTP logon to " + m_strDomain + " failed: " + ftp.m_strReply);
    // Why an upload of the kind's script to the folder gave result.
    auto notUploaded = [&](int result, const char* kind, const std::string& name) {
        return fail(static_cast<InstallResult>(result),
                    result == INSTALL_NO_SCRIPT
                        ? "The script definition for " + def.m_strDescription + " has no " + kind +
                              " script, or it could not be written to a local file."
                        : "Upload of " + RemoteFolder(folder) + name + " failed: " + ftp.m_strReply);
    };

    std::string testName;
    int result = UploadScript(ftp, def, "EXECUTETEST", folder, testName);
    if (result != 0) return notUploaded(result, "EXECUTETEST", testName);
    const std::string url = "http://" + m_strDomain + "/" + m_strPreferredUrl + "/" + testName;
    // A test script left where the test failed could later answer for a folder it does not belong to.
    auto failed = [&](InstallResult code, const std::string& why) {
        ftp.DeleteRemoteFile(RemoteFolder(folder) + testName);
        return fail(code, why);
    };
    if (!progress.SetStatus("Verifying execute"))
        return failed(INSTALL_CANCELLED, url + ": cancelled before the test.");
    long status = 0;
    std::string error;
    if (!HttpGet(url, &status, &error))
        return failed(INSTALL_HTTP_FAILED, url + ": no answer (" + error + ").");
    std::string reply = AsciiLower(m_strResponse);
    if (reply.find("execution test passed") == std::string::npos) {
        std::string why = url + " answered " + std::to_string(status);
        std::string script;
        if (def.ScriptText("EXECUTETEST", script) && IsScriptText(m_strResponse, script)) {
            why +=
                " with the test script's own text: the web server hands the file out instead of running "
                "it, so it does not run " +
                def.m_strDescription + " in " + folder + ".";
            why += " It began: " + Beginning(m_strResponse);
        } else {
            why += ", not with the test script's reply: ";
            why += m_strResponse.empty() ? std::string("nothing") : Beginning(m_strResponse);
        }
        return failed(INSTALL_NOT_EXECUTED, why);
    }
    for (const char* file : {"log file", "config file"})
        if (reply.find(std::string("could not create ") + file) != std::string::npos)
            return failed(INSTALL_UPLOAD_FAILED, url + " ran the test script, which could not create its " +
                                                     file + " in " + folder +
                                                     ": the web server may not write there.");

    std::string remoteName;
    for (const char* kind : {"TRACK", "VIEW"})
        if ((result = UploadScript(ftp, def, kind, folder, remoteName)) != 0)
            return notUploaded(result, kind, remoteName);

    std::string remote = folder;
    size_t sep = remote.find_first_of("/\\");
    char separator = sep == std::string::npos ? '/' : remote[sep];
    if (remote.empty() || remote.back() != separator) remote += separator;
    remote += kPicture;
    std::string local = GetScriptDefFolder() + "/" + kPicture;
    if (!ftp.TransferFile(remote, local, FALSE, TRUE))
        return fail(INSTALL_UPLOAD_FAILED, "Upload of " + remote + " failed: " + ftp.m_strReply);

    m_strInsertCode = def.m_strInsertText;
    ReplaceAll(m_strInsertCode, "%URL%", m_strDomain + "/" + m_strPreferredUrl);
    WarnWhereTheLogIsServed(ftp, RemoteFolder(folder) + kHitLogName,
                            "http://" + m_strDomain + "/" + m_strPreferredUrl + "/" + kHitLogName);
    m_strInstallProblem.clear();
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

BOOL CSite::HttpGet(const std::string& url, long* status, std::string* error) {
    if (CQdxUtility::GetVerboseFlag())
        AppMessageBox("About to send HTTP request to URL '" + url + "'", MB_OK);
    CInternetSession fallback;
    CInternetSession* session = m_pSession ? m_pSession : &fallback;
    std::string reply;
    if (!session->Get(url, reply, &GetMainProgress(), error, status)) return FALSE;
    m_strResponse = std::move(reply);
    return TRUE;
}
