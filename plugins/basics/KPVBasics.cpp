// Entry points of the "Basics" report plug-in.
#include "BasicsReport.h"

KPV_EXPORT const char* GetPluginName() {
    return "Basics";
}

// "Hourly Graph" is also the text GetSize looks up, so a rename has to change both.
KPV_EXPORT const char* GetOptions() {
    return "Hourly Graph[Graph Type];Daily Graph[Graph Type];*Monthly Graph";
}

// Sets only the width, to 2 with the hourly graph selected; otherwise both sizes keep what the
// caller put there. A null width is skipped.
KPV_EXPORT void GetSize(const char* options, int* width, int* height) {
    if (width && kpv::IsOptionSelected(options, "Hourly Graph")) *width = 2;
}

KPV_EXPORT void SetProgressWnd(HWND wnd) {
    kpv::SetProgressWindow(wnd);
}

KPV_EXPORT int Preparer(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to) {
    return kpv::RunPreparer(&kpv::PrepareBasicsReport, chart, out, siteName, hitLines, options, from, to);
}
