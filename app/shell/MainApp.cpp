#include "MainApp.h"

#include <malloc.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "AppCommandLineInfo.h"
#include "Clock.h"
#include "InternetSession.h"
#include "MainCore.h"
#include "Notifier.h"
#include "Progress.h"
#include "QdxUtility.h"
#include "ReportGenerator.h"
#include "ReportMail.h"
#include "ReportRange.h"
#include "SettingsStore.h"
#include "WorkPieces.h"

namespace {

CMainApp* g_pApp = nullptr;

// Counts the boxes that fail an unattended run (the rule: CMainApp::InitInstance).
class CFailureCounter : public INotifier {
public:
    explicit CFailureCounter(INotifier& inner) : m_inner(inner) {}
    int MessageBox(const std::string& text, const std::string& caption, unsigned type) override {
        // The save of an unattended retrieval runs beside the report.
        std::lock_guard<std::mutex> hold(m_mutex);
        if ((type & MB_ICONMASK) != MB_ICONINFORMATION) ++m_nFailures;
        return m_inner.MessageBox(text, caption, type);
    }
    int m_nFailures = 0;

private:
    INotifier& m_inner;
    std::mutex m_mutex;
};

const char kUsage[] =
    "usage: vantrel [-profile FILE [-retrieve] [-plugin \"NAME:OPTIONS\" [-time day|week|month|year|all] "
    "[-email ADDRESSES -smtp SERVER]]]";

// What an unattended report did otherwise than its command line may have meant, on standard error for
// whoever reads the cron mail; none of it fails the run (no box: a box would be counted).
void Note(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", GetAppTitle().c_str(), text.c_str());
    std::fflush(stderr);
}

// The texts after the plug-in's colon that it does not read, and the options it has.
void NoteUnreadOptions(const CReportPlugin& plugin, const std::string& chosen) {
    const std::vector<CReportPlugin::Option> offered = CReportPlugin::ParseOptions(plugin.GetOptions());
    const std::vector<CReportPlugin::UnreadOption> unread = CReportPlugin::UnreadOptions(chosen, offered);
    if (unread.empty()) return;
    const std::string name = plugin.GetPluginName() ? plugin.GetPluginName() : "";
    for (const CReportPlugin::UnreadOption& u : unread) {
        const std::string text = "\"" + u.text + "\"";
        if (u.unended)
            Note("the report is made without " + text + ", which has no \";\" after it.");
        else if (u.readAs.empty())
            Note("the report is made without " + text + ": " + name + " offers no such option.");
        else
            Note("of " + text + " the report reads only \"" + u.readAs + "\": " + name +
                 " offers no such option.");
    }
    std::string list;
    for (const CReportPlugin::Option& o : offered) list += o.text + ";";
    if (list.empty())
        std::fprintf(stderr, "  %s offers no options.\n", name.c_str());
    else
        std::fprintf(stderr, "  The options of %s, each followed by \";\": %s\n", name.c_str(), list.c_str());
}

// Frees the site's hits for the rest of the run. Their blocks may have come from the heap, which
// keeps freed pages unless told.
void ReleaseHits(CSite& site) {
    site.ReleaseHits();
    malloc_trim(0);
}

}  // namespace

// The second half of an unattended retrieval (the save, then the server's logs removed) on a thread of
// its own, while the report reads the hits. Wait() joins it, shows its boxes in the order they came and
// says whether the save succeeded.
class CBackgroundCommit {
public:
    CBackgroundCommit(CMainCore& main, const std::string& path) : m_main(main) {
        // The hits are only read by the save: the removal of the logs on the server need not hold them.
        const auto saved = [this] {
            std::lock_guard<std::mutex> lock(m_releaseMutex);
            m_bSaveOver = true;
            if (m_bHitsUnread) ReleaseSavedHits();
            m_changed.notify_all();
        };
        const auto commit = [this, path, saved](unsigned) {
            m_bSaved = m_main.CommitFetch(path, &m_boxes, saved);
            SetDone();
        };
        if (m_thread.Start(1, commit) == 0) {
            m_bSaved = m_main.CommitFetch(path, nullptr, saved);
            SetDone();
        }
    }
    ~CBackgroundCommit() { Wait(); }
    CBackgroundCommit(const CBackgroundCommit&) = delete;
    CBackgroundCommit& operator=(const CBackgroundCommit&) = delete;

    // TRUE once the thread no longer touches the site; never blocks.
    bool Done() const { return m_bDone; }

    // The report reads the site's hits no more (its hit lines are built): once both that and the
    // save are over, whichever comes last frees the hits, if they were saved. The report waits for
    // the save here, so that its own data never comes on top of hits held only for the save.
    void HitsNoLongerRead() {
        std::unique_lock<std::mutex> lock(m_releaseMutex);
        m_bHitsUnread = true;
        if (m_bSaveOver) ReleaseSavedHits();
        m_changed.wait(lock, [this] { return m_bSaveOver || m_bDone; });
    }

    BOOL Wait() {
        if (m_thread.Started() > 0) {
            m_thread.Join();
            m_main.ShowBoxes(m_boxes);
            m_boxes.clear();
        }
        return m_bSaved;
    }

private:
    void SetDone() {
        std::lock_guard<std::mutex> lock(m_releaseMutex);
        m_bDone = true;
        m_changed.notify_all();
    }
    // `saved` has come: the file holds the hits (or is about to, and a save that fails now fails the
    // run with the logs left on the server).
    void ReleaseSavedHits() { ReleaseHits(m_main.m_site); }

    CMainCore& m_main;
    std::vector<std::string> m_boxes;
    BOOL m_bSaved = FALSE;
    std::atomic<bool> m_bDone{false};
    std::mutex m_releaseMutex;
    std::condition_variable m_changed;                // the save over, or the thread done
    bool m_bSaveOver = false, m_bHitsUnread = false;  // under m_releaseMutex
    CHelperThreads m_thread;
};

std::unique_ptr<CMainCore> CHeadlessShellUi::CreateMain() {
    return std::make_unique<CMainCore>();
}

const char* CHeadlessShellUi::NoDisplayText() {
    return "Trafalyx: no display (neither DISPLAY nor WAYLAND_DISPLAY is set) to show the main window on. "
           "Unattended runs need -profile with -plugin or -retrieve.";
}

BOOL CHeadlessShellUi::RunMainDialog(CMainCore&) {
    std::fprintf(stderr, "%s\n", NoDisplayText());
    return FALSE;
}

void CHeadlessShellUi::OpenPage(const std::string& pagePath) {
    std::printf("%s\n", pagePath.c_str());
    std::fflush(stdout);
}

CMainApp::CMainApp() {
    g_pApp = this;
}

CMainApp::~CMainApp() {
    if (g_pApp == this) g_pApp = nullptr;
}

CMainApp* CMainApp::Current() {
    return g_pApp;
}

void CMainApp::ReportRange(int range, time_t now, time_t earliest, time_t& from, time_t& to) {
    from = ReportRangeFrom(range, now, earliest);
    to = DayEnd(now);
}

BOOL CMainApp::StartUp(IShellUi& ui) {
    // Sockets need no start-up here; a peer closing a connection must not end the program.
    std::signal(SIGPIPE, SIG_IGN);
    SetAppTitle("Trafalyx");
    // Settings another user could have placed are not read: said once, and the run goes on with the
    // defaults (a notice, not a failure of an unattended run).
    for (const CSettingsStore& settings : {CSettingsStore::AppSettings(), CSettingsStore::QdxSettings()}) {
        const std::string refusal = settings.Refusal();
        if (refusal.empty()) continue;
        ShowMessage(refusal + " The defaults are used.", "", MB_OK | MB_ICONINFORMATION);
        break;
    }

    char cwd[4096];
    if (::getcwd(cwd, sizeof cwd)) m_strStartDir = cwd;
    if (m_strAppDir.empty()) m_strAppDir = CQdxUtility::GetAppDir();
    while (m_strAppDir.size() > 1 && m_strAppDir.back() == '/') m_strAppDir.pop_back();
    if (::chdir(m_strAppDir.c_str()) != 0) {
        // Relative paths below are all built on m_strAppDir as well; nothing more to do.
    }
    SetScriptDefFolder(m_strAppDir + "/ScriptDef");

    m_pMain = ui.CreateMain();
    CMainCore& main = *m_pMain;
    if (LoadScriptDefinitions(main.m_scriptDefs, (m_strAppDir + "/ScriptDef").c_str()) == 0) {
        AppMessageBox("Error loading Script Definition Files");
        return FALSE;
    }
    if (!main.LoadPlugins(m_strAppDir)) {
        AppMessageBox("Error loading Plugin Files");
        return FALSE;
    }
    if (!main.LoadTemplates(m_strAppDir)) {
        AppMessageBox("Error loading html template files");
        return FALSE;
    }
    return TRUE;
}

int CMainApp::InitInstance(const CAppCommandLineInfo& info, IShellUi& ui) {
    CFailureCounter counter(GetNotifier());
    CScopedNotifier scoped(&counter);
    BOOL ok = StartUp(ui);
    // An unattended report shows no window but its boxes (and its page): no progress window either.
    if (ok && !info.m_bHasPlugin) ui.CreateProgress(*m_pMain);
    ok = ok && RunCommandLine(info, ui);
    if (m_pMain) ClearScriptDefinitions(m_pMain->m_scriptDefs);
    // Unattended: a report, or a retrieval with no window to follow it.
    const BOOL unattended = info.m_bHasPlugin || (info.m_bRetrieve && !ui.HasDisplay());
    const int code = !ok || (unattended && counter.m_nFailures > 0) ? 1 : 0;
    m_pMain.reset();
    return code;
}

BOOL CMainApp::RunCommandLine(const CAppCommandLineInfo& info, IShellUi& ui) {
    CMainCore& main = *m_pMain;
    if (info.m_bError) {
        AppMessageBox("Wrong command-line parameters were passed.");
        if (!ui.HasDisplay()) std::fprintf(stderr, "%s\n", kUsage);
        return FALSE;
    }
    std::string profile = info.m_strProfile;
    if (info.m_bHasProfile) {
        // A relative path names a file where the program was started, not in the program's folder.
        if (!profile.empty() && profile[0] != '/' && !m_strStartDir.empty())
            profile = m_strStartDir + "/" + profile;
        // A password that cannot be opened fails the retrieval before it logs on; only a run without one
        // says it at once.
        if (!main.LoadProfile(profile, !info.m_bRetrieve)) return FALSE;  // its box says why
        // A retrieval says it as its failure; any other run says it here, for whoever reads the output.
        if (!info.m_bRetrieve && !main.m_site.m_strRecordProblem.empty()) Note(main.m_site.m_strRecordProblem);
    }
    if (info.m_bRetrieve) {
        if (!info.m_bHasProfile) {
            AppMessageBox(
                "Incorrect command-line parameters were passed. -retrieve option has to be combined with "
                "-profile");
            return FALSE;
        }
        if (info.m_bHasPlugin && !ui.HasDisplay()) {
            // The report need not wait for the save: it reads the hits meanwhile, and says and writes
            // nothing before the save is done, nor at all when the save failed.
            if (!main.FetchStats(FALSE)) return FALSE;
            std::unique_ptr<CBackgroundCommit> commit;
            if (!main.m_strProfilePath.empty())
                commit = std::make_unique<CBackgroundCommit>(main, main.m_strProfilePath);
            const BOOL reported = UnattendedReport(info, ui, commit.get());
            return (!commit || commit->Wait()) && reported;
        }
        if (!main.RetrieveStats(FALSE)) return FALSE;
    }
    if (info.m_bHasPlugin) return UnattendedReport(info, ui, nullptr);

    // Without a display a retrieval is all that can be done, and it is done and saved.
    if (!ui.HasDisplay() && info.m_bRetrieve) return TRUE;

    std::unique_ptr<CInternetSession> session;
    try {
        session = std::make_unique<CInternetSession>();
    } catch (const std::exception&) {
        AppMessageBox("Error initializing internet object");
        return FALSE;
    }
    main.m_pInternetSession = session.get();
    main.m_site.m_pSession = session.get();
    BOOL shown = ui.RunMainDialog(main);
    main.m_site.m_pSession = nullptr;
    main.m_pInternetSession = nullptr;
    return shown;
}

BOOL CMainApp::UnattendedReport(const CAppCommandLineInfo& info, IShellUi& ui, CBackgroundCommit* commit) {
    CMainCore& main = *m_pMain;
    const std::string profilePath = main.m_strProfilePath;
    if (!info.m_bHasProfile) {
        AppMessageBox(
            "Incorrect command-line parameters were passed. -plugin option has to be combined with -profile");
        return FALSE;
    }
    const int index = main.m_plugins.FindByName(info.m_strPluginName);
    if (index < 0) {
        if (commit && !commit->Wait()) return FALSE;
        AppMessageBox(
            "Incorrect command-line parameters were passed. -plugin option does not have a valid plugin "
            "name");
        return FALSE;
    }
    time_t from = 0, to = 0;
    ReportRange(info.m_nDateRange, ClockNow(), main.m_site.GetEarliestHitTime(), from, to);

    CReportGenerator generator(main.m_plugins, main.m_templates, m_strAppDir);
    generator.SetSite(&main.m_site);
    generator.SetProgress(&GetMainProgress());
    generator.SetScreenDpi(ui.ScreenDpi());
    generator.m_onOpenPage = [&ui](const std::string& page, const std::string&) { ui.OpenPage(page); };
    BOOL mailed = TRUE;
    generator.m_onSendMail = [this, &mailed](std::string_view html, const std::string& picturePath,
                                             const std::string& pictureName, const std::string& recipients,
                                             const std::string& smtpServer) {
        mailed =
            CReportMail(m_strAppDir).SendReportMail(html, picturePath, pictureName, recipients, smtpServer);
        return mailed;
    };
    if (commit) generator.m_onBeforeOutput = [commit] { return commit->Wait(); };
    // Once the plug-in has the hits as lines, the site's own copy is of no more use in this run when
    // nothing is left to save: each hit is then held once while the report is made.
    generator.m_onHitLinesBuilt = [&main, commit] {
        if (commit)
            commit->HitsNoLongerRead();
        else if (!main.m_site.IsModified())
            ReleaseHits(main.m_site);
    };
    const BOOL mail = info.m_bHasEmail && !info.m_strSmtpServer.empty();
    const BOOL written = generator.GenerateReport(TRUE, index, info.m_strPluginOptions, from, to, mail,
                                                  mail ? info.m_strEmail : std::string(),
                                                  mail ? info.m_strSmtpServer : std::string());
    if (commit && !commit->Wait()) return FALSE;
    if (written) {
        NoteUnreadOptions(*main.m_plugins[index], info.m_strPluginOptions);
        if (info.m_bHasEmail && !mail)
            Note("-email without a server in -smtp: no mail is sent; the report page is made instead.");
        if (mail && !mailed)
            Note("the report was not mailed; its page is written: " + generator.GetPagePath());
    }
    // The retrieval saved what it fetched; a report changes nothing that needs saving again, but a
    // password loaded in plain text is sealed now.
    const BOOL saved = main.SaveChanges(profilePath);
    return written && mailed && saved;
}
