#pragma once
// What the main window owns and does without needing a window: the site profile and its file, the
// script definitions, the report plug-ins and templates. The desktop dialog derives from it; an
// unattended run without a display uses it alone.
#include <functional>
#include <string>
#include <vector>

#include "PluginArray.h"
#include "ProfileLock.h"
#include "QdxTypes.h"
#include "ScriptDef.h"
#include "Site.h"

class CInternetSession;

class CMainCore {
public:
    CMainCore() = default;
    virtual ~CMainCore();
    CMainCore(const CMainCore&) = delete;
    CMainCore& operator=(const CMainCore&) = delete;

    // Every report plug-in of <appDir>/Plugins; TRUE when at least one loaded.
    BOOL LoadPlugins(const std::string& appDir);
    // Both page templates of <appDir>/Plugins; TRUE when both were read.
    BOOL LoadTemplates(const std::string& appDir);

    // Reads a profile file into the site. On failure ("Error loading file" and the file with the reason
    // on a line of its own, or the busy report) the site keeps its content, the profile path is
    // emptied and the loaded flag cleared. A stored password that cannot be opened is said in a box
    // unless sayPasswordProblem is FALSE (a retrieval that follows fails with it instead).
    BOOL LoadProfile(const std::string& path, BOOL sayPasswordProblem = TRUE);
    // Writes the site to a profile file atomically; "Error saving profile" and the reason on a line
    // of its own on failure (the old file stays whole). quiet: no box (the caller reports).
    BOOL SaveProfile(const std::string& path, BOOL quiet = FALSE);
    // Saves the site when it has changed. When the only change is a plain-text password to seal, a
    // failed save says nothing and is no failure: the file still holds everything else.
    BOOL SaveChanges(const std::string& path);
    // Fetches the hit log (local: from a text file the user picks) and, in server mode, removes it from
    // the server; hits that were added are saved to the profile file first. A failed removal is
    // reported, but the retrieval still counts as done.
    BOOL RetrieveStats(BOOL local = FALSE);
    // RetrieveStats in its two halves, for a run that makes a report meanwhile. FetchStats fetches
    // (its failure boxed). CommitFetch saves what was added to `path` and removes the fetched logs
    // from the server; FALSE only when the save failed. It changes only the site's file state and the
    // core's error fields, never the hits, so the hits can be read on another thread meanwhile; with
    // `boxes` its messages are kept there for the caller to show, in order. `saved` is called once the
    // save needs the hits no more (written, or nothing to write), before the logs are removed.
    BOOL FetchStats(BOOL local);
    BOOL CommitFetch(const std::string& path, std::vector<std::string>* boxes,
                     const std::function<void()>& saved = nullptr);
    // Shows boxes kept by CommitFetch, in order.
    void ShowBoxes(const std::vector<std::string>& boxes);

    // The text that reports a profile held by another run.
    static std::string BusyText(const std::string& path);

    CInternetSession* m_pInternetSession = nullptr;  // interactive run only; not owned
    CScriptDefList m_scriptDefs;
    CSite m_site;
    std::string m_strProfilePath;
    BOOL m_bProfileLoaded = FALSE;
    CPluginArray m_plugins;
    CReportTemplates m_templates;

protected:
    // A box owned by the main window: application title, OK, no icon.
    virtual void DialogBox(const std::string& text);
    // Takes the lock of a profile path; FALSE (and the busy box) when another run holds it.
    BOOL LockProfile(const std::string& path);
    // SaveProfile and SaveChanges with their boxes handed to `tell`.
    // `written`: see CSite::SaveToFile.
    BOOL SaveProfileTelling(const std::string& path, const std::function<void(const std::string&)>& tell,
                            const std::function<void()>& written = nullptr);
    BOOL SaveChangesTelling(const std::string& path, const std::function<void(const std::string&)>& tell,
                            const std::function<void()>& written = nullptr);

    CProfileLock m_lock;
};
