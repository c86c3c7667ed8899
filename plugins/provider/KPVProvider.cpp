// Entry points of the "Provider Information" report plug-in.
#include "ProviderReport.h"

KPV_EXPORT const char* GetPluginName() {
    return "Provider Information";
}

// PrepareProviderReport looks for this option by its text; when it is not selected, the providers
// are sorted ascending.
KPV_EXPORT const char* GetOptions() {
    return "View Descending";
}

// Leaves the caller's width and height as they were.
KPV_EXPORT void GetSize(const char*, int*, int*) {}

KPV_EXPORT void SetProgressWnd(HWND wnd) {
    kpv::SetProgressWindow(wnd);
}

KPV_EXPORT int Preparer(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to) {
    return kpv::RunPreparer(&kpv::PrepareProviderReport, chart, out, siteName, hitLines, options, from, to);
}
