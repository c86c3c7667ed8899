// Entry points of the "Entry/Exit pages" report plug-in.
#include "EntryExitReport.h"

// Tells the host the report's name, its options and a zero chart size, and passes report requests
// to PrepareEntryExitReport by way of RunPreparer.
KPV_EXPORT const char* GetPluginName() {
    return "Entry/Exit pages";
}

KPV_EXPORT const char* GetOptions() {
    // Apart from the leading asterisk, each name repeats one in kOptions of EntryExitReport.cpp,
    // which picks tables by name; change both together.
    return "*Top 10 Entry/Exit pages;Top 30 Entry/Exit pages;All Entry/Exit pages;Top 10 User Navigation "
           "Paths;Top 30 User Navigation Paths;All User Navigation Paths";
}

// No chart picture.
KPV_EXPORT void GetSize(const char*, int* width, int* height) {
    if (width) *width = 0;
    if (height) *height = 0;
}

KPV_EXPORT int Preparer(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to) {
    return kpv::RunPreparer(&kpv::PrepareEntryExitReport, chart, out, siteName, hitLines, options, from, to);
}
