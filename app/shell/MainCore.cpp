#include "MainCore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <functional>

#include "MessageHelpers.h"
#include "Notifier.h"
#include "ProfileFile.h"
#include "Progress.h"

CMainCore::~CMainCore() = default;

void CMainCore::DialogBox(const std::string& text) {
    ShowMessage(text, "", MB_OK);
}

std::string CMainCore::BusyText(const std::string& path) {
    return "The profile " + path +
           " is in use by another Trafalyx run (the open program or a scheduled job). Try again when "
           "that run has finished.";
}

BOOL CMainCore::LoadPlugins(const std::string& appDir) {
    return m_plugins.LoadPlugins(appDir + "/Plugins");
}

BOOL CMainCore::LoadTemplates(const std::string& appDir) {
    return m_templates.LoadTemplates(appDir);
}

BOOL CMainCore::LockProfile(const std::string& path) {
    std::string why;
    switch (m_lock.Acquire(path, &why)) {
        case CProfileLock::LOCKED:
            return TRUE;
        case CProfileLock::BUSY:
            DialogBox(BusyText(path));  // says all there is to say
            return FALSE;
        case CProfileLock::FAILED:
            // No lock file possible (read-only folder): nothing to protect it with, go on without.
            m_lock.Release();
            return TRUE;
    }
    return TRUE;
}

BOOL CMainCore::LoadProfile(const std::string& path, BOOL sayPasswordProblem) {
    m_strProfilePath = path;
    auto fail = [this](const std::string& why) {
        m_lock.Release();
        DialogBox(WithReason("Error loading file", why));
        m_strProfilePath.clear();
        m_bProfileLoaded = FALSE;
        return FALSE;
    };
    // A file that is not there gets no lock file either.
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return fail(path + ": " + std::strerror(errno));
    if (!LockProfile(path)) {
        m_lock.Release();
        m_strProfilePath.clear();
        m_bProfileLoaded = FALSE;
        return FALSE;
    }
    std::string why;
    // On failure the site is left as it was; the file is not ours to save over.
    if (!m_site.LoadFromFile(path, why)) return fail(why);
    if (sayPasswordProblem && !m_site.m_strPasswordProblem.empty())
        AppMessageBox(m_site.m_strPasswordProblem + " Enter the password again in the profile.", MB_OK);
    m_bProfileLoaded = TRUE;
    return TRUE;
}

BOOL CMainCore::SaveProfile(const std::string& path, BOOL quiet) {
    return SaveProfileTelling(
        path, quiet ? std::function<void(const std::string&)>([](const std::string&) {})
                    : [this](const std::string& text) { DialogBox(text); });
}

BOOL CMainCore::SaveProfileTelling(const std::string& path,
                                   const std::function<void(const std::string&)>& tell,
                                   const std::function<void()>& written) {
    // Unchanged paths are not written: a report may be reading the path on another thread.
    if (m_strProfilePath != path) m_strProfilePath = path;
    if (!LockProfile(path)) return FALSE;
    // Several names of one file would be split by the save: say why, keep the hits in memory.
    const std::string refusal = CProfileFile::LinkRefusal(CProfileFile::ResolveLinks(path));
    if (!refusal.empty()) {
        tell(refusal);
        return FALSE;
    }
    std::string why;
    if (!m_site.SaveToFile(path, &why, written)) {
        tell(WithReason("Error saving profile", why));
        return FALSE;
    }
    m_lock.FollowFile();
    return TRUE;
}

BOOL CMainCore::SaveChanges(const std::string& path) {
    return SaveChangesTelling(path, [this](const std::string& text) { DialogBox(text); });
}

BOOL CMainCore::SaveChangesTelling(const std::string& path,
                                   const std::function<void(const std::string&)>& tell,
                                   const std::function<void()>& written) {
    if (!m_site.IsModified()) return TRUE;
    if (!m_site.OnlyPasswordToSeal()) return SaveProfileTelling(path, tell, written);
    // A run that had nothing else to save must not fail for the sealing (a read-only folder, a file
    // with several names): the password stays as it was, for the next save that works. Nor does it
    // seal beside a record that cannot be trusted: the new file would not be the one a record restored
    // from a backup names.
    std::string untrusted;
    if (m_site.CheckCommitRecord(untrusted)) SaveProfileTelling(path, [](const std::string&) {});
    return TRUE;
}

BOOL CMainCore::RetrieveStats(BOOL local) {
    BOOL result = FetchStats(local);
    // The server's copy goes only once the hits are on disk. Without a profile file the logs stay
    // there until a save names them (its commit record), and go with the next retrieval.
    if (result && !local && !m_strProfilePath.empty() && !CommitFetch(m_strProfilePath, nullptr))
        result = FALSE;
    if (m_bProfileLoaded) GetMainProgress().Show(FALSE);  // shown only once a profile was there
    return result;
}

BOOL CMainCore::FetchStats(BOOL local) {
    if (!m_bProfileLoaded) {
        DialogBox("Please load a website or setup a profile first");
        return FALSE;
    }
    // A profile file its save would refuse (several names) is refused before the server is touched:
    // otherwise every run renames the live log and fetches the logs of the runs before again.
    if (!local && !m_strProfilePath.empty()) {
        const std::string refusal = CProfileFile::LinkRefusal(CProfileFile::ResolveLinks(m_strProfilePath));
        if (!refusal.empty()) {
            DialogBox(refusal);
            return FALSE;
        }
    }
    IProgress& progress = GetMainProgress();
    progress.ResetCancel();  // a cancel of an earlier operation is not one of this
    progress.ShowControls(TRUE, FALSE, FALSE);
    std::string error;
    if (!m_site.RetrieveStats(error, local)) {
        DialogBox(error);
        return FALSE;
    }
    return TRUE;
}

BOOL CMainCore::CommitFetch(const std::string& path, std::vector<std::string>* boxes,
                            const std::function<void()>& saved) {
    auto tell = [this, boxes](const std::string& text) {
        if (boxes)
            boxes->push_back(text);
        else
            DialogBox(text);
    };
    // The hits are free to go once the save has written them, before it flushes: a save that fails
    // after that fails the run, and the logs stay on the server.
    bool written = false;
    const auto onWritten = [&] {
        written = true;
        if (saved) saved();
    };
    if (!SaveChangesTelling(path, tell, onWritten)) return FALSE;
    if (!written && saved) saved();
    std::string error;
    if (!m_site.RemoveStatsFile(error)) tell(error);
    return TRUE;
}

void CMainCore::ShowBoxes(const std::vector<std::string>& boxes) {
    for (const std::string& text : boxes) DialogBox(text);
}
