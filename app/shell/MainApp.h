#pragma once
// The program's start-up and its two kinds of run: the interactive one (main window) and the
// unattended one that cron jobs start (-profile, -retrieve, -plugin, -time, -email, -smtp).
#include <ctime>
#include <memory>
#include <string>

#include "QdxTypes.h"

class CAppCommandLineInfo;
class CBackgroundCommit;
class CMainCore;

// What differs between a run with a display and one without: the main object, the progress window,
// the main window's modal run and how a finished page is shown.
class IShellUi {
public:
    virtual ~IShellUi() = default;
    // The main window's object (its window is not created here).
    virtual std::unique_ptr<CMainCore> CreateMain() = 0;
    // Creates the hidden progress window and makes it the one long operations report to.
    virtual void CreateProgress(CMainCore& main) = 0;
    // Runs the main window modally; FALSE when there is no display to show it on.
    virtual BOOL RunMainDialog(CMainCore& main) = 0;
    // Shows a finished report page.
    virtual void OpenPage(const std::string& pagePath) = 0;
    // Resolution handed to the chart's picture export.
    virtual int ScreenDpi() { return 96; }
    // FALSE when no window can be shown.
    virtual BOOL HasDisplay() { return TRUE; }
};

// Without a display: no window at all. Messages go to the notifier in force (stderr), a page's path is
// printed on standard output.
class CHeadlessShellUi : public IShellUi {
public:
    std::unique_ptr<CMainCore> CreateMain() override;
    void CreateProgress(CMainCore&) override {}
    BOOL RunMainDialog(CMainCore& main) override;
    void OpenPage(const std::string& pagePath) override;
    BOOL HasDisplay() override { return FALSE; }
    // The text an interactive start without a display ends with.
    static const char* NoDisplayText();
};

class CMainApp {
public:
    CMainApp();
    ~CMainApp();
    CMainApp(const CMainApp&) = delete;
    CMainApp& operator=(const CMainApp&) = delete;

    // Start-up and the whole run. Returns the process exit code, by the one rule of the program: 1 when
    // start-up or the command line failed, or when an unattended run (a report, or a retrieval with no
    // window to follow) showed any box other than a plain information box; else 0. Every failure is
    // such a box; what fails nothing is an information box or a plain line on standard error.
    int InitInstance(const CAppCommandLineInfo& info, IShellUi& ui);

    // From and To of an unattended report for a time range (0 day, 1 week, 2 month, 3 year, else all):
    // To is today 23:59:59, From midnight of the range's first day, local time.
    static void ReportRange(int range, time_t now, time_t earliest, time_t& from, time_t& to);

    // The running application; nullptr outside InitInstance.
    static CMainApp* Current();

    // The program's folder without trailing "/"; taken from CQdxUtility::GetAppDir when empty at start.
    std::string m_strAppDir;

private:
    BOOL StartUp(IShellUi& ui);
    BOOL RunCommandLine(const CAppCommandLineInfo& info, IShellUi& ui);
    // commit: the save of the retrieval before it, still running; nothing is said or written before it ends.
    BOOL UnattendedReport(const CAppCommandLineInfo& info, IShellUi& ui, CBackgroundCommit* commit);

    std::unique_ptr<CMainCore> m_pMain;
    std::string m_strStartDir;  // where the program was started, for relative profile paths
};
