// Entry points of the "Page Hits" report plug-in.
#include "PageHitReport.h"

KPV_EXPORT const char* GetPluginName() {
    return "Page Hits";
}

// PreparePageHitReport asks for both options by these texts, so a rename has to be made there too.
KPV_EXPORT const char* GetOptions() {
    return "*First 10 Only;Ascending";
}

// Leaves the caller's width and height as they were.
KPV_EXPORT void GetSize(const char*, int*, int*) {}

KPV_EXPORT int Preparer(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to) {
    return kpv::RunPreparer(&kpv::PreparePageHitReport, chart, out, siteName, hitLines, options, from, to);
}
