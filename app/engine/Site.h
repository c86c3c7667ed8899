#pragma once
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "ProfileFile.h"
#include "QdxTypes.h"
#include "ScriptDef.h"
#include "Stat.h"
#include "StatArray.h"

class CArchive;
class CFtpSession;
class CInternetSession;

// Outcome of CSite::InstallScript (3 is not used).
enum InstallResult : int {
    INSTALL_OK = 0,
    INSTALL_NO_SCRIPT = 1,  // a needed section is missing, or its local file could not be written
    INSTALL_LOGON_FAILED = 2,
    INSTALL_UPLOAD_FAILED = 4,  // also: the test script cannot create its files there
    INSTALL_HTTP_FAILED = 5,
    INSTALL_NOT_EXECUTED = 6,  // the reply lacks "execution test passed"
    INSTALL_CANCELLED = 7,
};

// The site profile: FTP login, firewall settings, the server folder of the tracking scripts, the HTML
// code for the site's pages, and the hits collected from it. Stored as a ".kpv" profile file.
//
// File layout (little-endian; a text is its bytes followed by LF): domain, login, site name,
// password*, folder, firewall host, firewall login, firewall password*, account (texts), firewall
// port and passive flag (int32), insert code (text), hit count (uint16, or 0xFFFF + uint32 from 65535
// on), then the hits: the first preceded by FF FF 01 00 05 00 "CStat", every later one by 01 80.
// (*) in protected form, see CDataProtection.
class CSite {
public:
    CSite() = default;
    virtual ~CSite() = default;
    CSite(const CSite&) = default;
    CSite& operator=(const CSite&) = default;
    CSite(CSite&&) = default;
    CSite& operator=(CSite&&) = default;

    // Not in the file: they keep their values when a profile is loaded.
    std::vector<std::string> m_arrFolders;   // candidate server folders of the folder search
    std::string m_strResponse;               // reply of the last HTTP execution test
    CInternetSession* m_pSession = nullptr;  // lent by the main dialog, never owned
    // Why the last installation installed nothing, for the lines after its message: one line per
    // folder tried (the address, what came back), or that no folder fit; "" after a success.
    std::string m_strInstallProblem;

    std::string m_strSiteName;
    std::string m_strPassword;
    std::string m_strDomain;
    std::string m_strUser;
    std::string m_strAccount;
    std::string m_strFirewallHost;
    std::string m_strFirewallUser;
    std::string m_strFirewallPassword;
    int m_nFirewallPort = 0;
    BOOL m_bPassive = TRUE;
    int m_nFirewallType = 0;  // FirewallType 0..8; not in the file
    std::string m_strFolder;
    std::string m_strPreferredUrl;  // not in the file
    std::string m_strInsertCode;
    CStatArray m_arrStats;     // in the order they were retrieved
    BOOL m_bModified = FALSE;  // not in the file

    // Stores, or loads, the profile; clears the modified flag. Loading is all or nothing: a damaged
    // file throws CArchiveException and leaves the site as it was.
    void Serialize(CArchive& ar);

    // Loads the profile file at the path, and from its commit record the logs it holds hits of;
    // FALSE with the reason when it cannot be read or is damaged (the site is then unchanged).
    BOOL LoadFromFile(const std::string& path, std::string& error);
    // Writes the profile through a temporary file renamed over the old one (at the target of a
    // symbolic link), with the commit record written in between; FALSE (old file whole, modified
    // flag kept) when it cannot be written or has several hard links.
    BOOL SaveToFile(const char* path) { return SaveToFile(std::string(path ? path : ""), nullptr); }
    // `written` is called once every byte is written, before the file is flushed and renamed: from then
    // on the save needs the hits no more.
    BOOL SaveToFile(const std::string& path, std::string* error,
                    const std::function<void()>& written = nullptr);

    // A password loaded as plain text counts as a change until a store seals it.
    BOOL IsModified() const { return m_bModified || m_bPlainPassword; }
    void SetModified(BOOL flag) { m_bModified = flag; }
    // The only change is a plain-text password to seal: the file holds everything else.
    BOOL OnlyPasswordToSeal() const { return !m_bModified && m_bPlainPassword; }

    // TRUE when a hit lies within from..to, both ends included.
    BOOL HasStatsBetween(const time_t& from, const time_t& to) const;
    // The earliest hit time, or now when there is no earlier hit.
    time_t GetEarliestHitTime() const;
    // Removes the hits strictly before the date; sets the modified flag when any went. Returns the count.
    int PurgeBefore(const time_t& date);
    // Removes every hit; the modified flag is not touched.
    void DeleteAllStats() { m_arrStats.clear(); }
    // Frees the hits' memory for the rest of a run that only reads them elsewhere (an unattended
    // report, once its hit lines are built). The site can no longer be saved: that would write a
    // profile without its hits.
    void ReleaseHits();

    // FTP retrieval of the hit log and installation of the tracking scripts are added in their own
    // source files (SiteRetrieval.cpp, SiteInstall.cpp).

    // Hit-log retrieval (SiteRetrieval.cpp). Logs on with the profile's settings, port 21; while a
    // stored password cannot be opened, fails before connecting with the reason in ftp.m_strReply.
    BOOL LogOn(CFtpSession& ftp);
    // Fetches the server's hit log (or, with local, a text file the user picks) and appends its hits;
    // FALSE with the reason in error. The server's log is first renamed to a name of its own, so hits
    // logged meanwhile go to a new log; logs left renamed by a failed earlier run are fetched too. Of
    // the logs the site holds (m_fetched.held), and of those gone (m_fetched.gone) that the server
    // shows again, only what was added after their download is read; a log is known by its name.
    // A held log that grew but cannot be read stays held, and a box says so.
    BOOL RetrieveStats(std::string& error, BOOL local);
    // Deletes on the server the renamed logs whose hits the site holds (m_fetched.held) and whose size
    // the server tells as what was read; the caller saves the profile first. The commit record is then
    // brought up to date. FALSE, with the logs kept and why, when any stays that should have gone.
    BOOL RemoveStatsFile(std::string& error);
    // Picks the file for the local variant: (filter, chosen path) -> FALSE when cancelled. The shell
    // installs a file dialog; without one the local variant reports a cancel.
    using OpenFileChooser = std::function<BOOL(const std::string& filter, std::string& path)>;
    static void SetOpenFileChooser(OpenFileChooser chooser);
    // Not in the file: what the site holds of the server's hit logs, loaded from the commit record and
    // carried forward by every save.
    CFetchedLogs m_fetched;
    // Not in the file: the profile file last loaded or saved (links resolved) and the XXH3-128 of its
    // bytes in hex, which ties the commit record to it.
    std::string m_strFilePath;
    std::string m_strFileDigest;
    // Not in the file: why the commit record cannot be trusted, as a message for the user ("" when it
    // can). Retrieval and removal are refused meanwhile, and saves leave the record as it is.
    std::string m_strRecordProblem;
    // Not in the file: why a stored password could not be opened when the profile was loaded (its key
    // refused or lost), "" when every one opened. Whoever loads the profile says it.
    std::string m_strPasswordProblem;
    // Opens the stored passwords that could not be opened at load (the key may have been mended
    // since); FALSE with the reason in why while one still cannot be opened.
    BOOL OpenSealedPasswords(std::string& why);
    // FALSE with m_strRecordProblem in error while the record still cannot be trusted; read again
    // first, so a record the user removed or restored counts at once.
    BOOL CheckCommitRecord(std::string& error);

    // Installation of the tracking scripts (SiteInstall.cpp). Progress texts and cancel go through
    // GetMainProgress().
    // Candidates = login folder + each definition's preferred folder that exists; -1 when the logon fails.
    int ListCandidateFolders(CInternetSession* session, const CScriptDefList& defs);
    // Appends every folder below start ("" = login folder) to the candidates, following links but
    // never into a folder already on the path; -1 on failure or cancel.
    int ScanFolders(CInternetSession* session, const std::string& start);
    // Tries each definition on each matching candidate; TRUE once one installs (m_strFolder set).
    BOOL FindAndInstallScript(const CScriptDefList& defs);
    InstallResult InstallScript(const CScriptDef& def, const std::string& folder);
    // Writes, uploads (ASCII) and chmods one script section: 0, 1 or 4.
    int UploadScript(CFtpSession& ftp, const CScriptDef& def, const char* kind, const std::string& folder,
                     std::string& remoteName);
    // After an installation over an existing hit log: asks the web server for the log at logUrl and
    // says so when it is served.
    void WarnWhereTheLogIsServed(CFtpSession& ftp, const std::string& logPath, const std::string& logUrl);
    // GET through m_pSession (or a default session); the reply goes to m_strResponse, its HTTP status to
    // status and, on FALSE, the reason to error (when given).
    BOOL HttpGet(const std::string& url, long* status = nullptr, std::string* error = nullptr);

private:
    BOOL m_bHitsReleased = FALSE;
    // Takes the held logs from the commit record of m_strFilePath for m_strFileDigest; a record that
    // cannot be trusted, or names a log that is not a renamed log of the profile's folder, gives none
    // and sets m_strRecordProblem.
    void ReadCommitRecord();
    // DELE of each held log the server tells is what was read; a log that grew stays held, one whose
    // RETR is answered 550 while no size is told moves to m_fetched.gone. FALSE with, in kept, the logs
    // kept that should have gone (DELE refused, size not told or below what was read) and why.
    BOOL DeleteFetchedLogs(CFtpSession& ftp, std::string& kept);
    void DeleteHeldLogs(CFtpSession& ftp);

    void Store(CArchive& ar) const;
    void Load(CArchive& ar);

    // A protected password that could not be opened (another user's key, a lost key file): kept so
    // that saving again does not destroy it while no new password was entered.
    std::string m_strSealedPassword;
    std::string m_strSealedFirewallPassword;
    // The file last loaded holds a password in plain text (a hand-made profile).
    BOOL m_bPlainPassword = FALSE;
};
