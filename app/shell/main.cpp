// The program's entry. Whether a display is there is decided before any Qt library is loaded, so that
// cron can run the program: without one nothing graphical is even mapped.
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "AppCommandLineInfo.h"
#include "Clock.h"
#include "JobRunner.h"
#include "MainApp.h"
#include "Notifier.h"

#ifdef VANTREL_WITH_GUI
#include "GuiModule.h"
#endif

namespace {
[[maybe_unused]] bool HasDisplay() {  // unused without the windows module
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    return (x11 && *x11) || (wayland && *wayland);
}
}  // namespace

int main(int argc, char** argv) {
    // Blocks from 1 MiB on stay mapped on their own and go back to the system when freed. The C
    // library would otherwise raise that limit after each big free, and the report's tables of some
    // megabytes, grown step by step, would leave their old copies held in the heap beside the hits.
    // (128 KiB holds no less at a million hits, and maps and unmaps far more often.)
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    CAppCommandLineInfo info;
    std::string jobId;
    if (IsRunJobCommandLine(argc, argv, jobId)) {
        // Started by a scheduled job's crontab line: run the job's stored options when it is due now.
        CJobRun run;
        switch (PrepareJobRun(jobId, ClockNow(), run)) {
            case JOB_NOT_DUE:
                return 0;
            case JOB_FAILED:
                std::fprintf(stderr, "%s: %s\n", GetAppTitle().c_str(), run.m_strError.c_str());
                return 1;
            case JOB_DUE:
                info = run.m_info;
                break;
        }
    } else {
        info.ParseArgs(argc, argv);
    }
#ifdef VANTREL_WITH_GUI
    if (HasDisplay()) return RunGuiModule(argc, argv, info);
#endif
    if (!info.m_bError && !info.m_bHasPlugin && !info.m_bRetrieve) {
        std::fprintf(stderr, "%s\n", CHeadlessShellUi::NoDisplayText());
        return 1;
    }
    CStderrNotifier notifier;
    CScopedNotifier scoped(&notifier);
    CHeadlessShellUi ui;
    CMainApp app;
    return app.InitInstance(info, ui);
}
