#pragma once
// The seam between the executable and libvantrel_gui.so, the module that holds every window of the
// program. The executable links no Qt; it opens the module only when there is a display, so a run
// under cron maps no GUI library at all.
class CAppCommandLineInfo;

// File name of the module, found beside the executable.
#define VANTREL_GUI_MODULE "libvantrel_gui.so"
// Name of the module's entry point, of type VantrelGuiEntry.
#define VANTREL_GUI_ENTRY "VantrelRunWithDisplay"

extern "C" {
// Creates the Qt application, runs start-up and the command line; returns the exit code.
typedef int (*VantrelGuiEntry)(int argc, char** argv, const CAppCommandLineInfo* info);
}

// Opens the module and runs its entry point. Returns 1 with a message on standard error when the module
// cannot be opened.
int RunGuiModule(int argc, char** argv, const CAppCommandLineInfo& info);
