// Entry points of the "Search Engines" report plug-in.
#include "SearchReport.h"

KPV_EXPORT const char* GetPluginName() {
    return "Search Engines";
}

// Each option text must match an entry of kTables in SearchReport.cpp, because PrepareSearchReport
// checks the chosen options against those texts to pick its tables. A title changed here has to
// change there as well.
KPV_EXPORT const char* GetOptions() {
    return "*Top 10 Search Engines;All Search Engines;Top 10 Search Keywords;Top 30 Search Keywords;"
           "All Search Keywords;Top 10 Spider Robot Visits;All Spider Robot Visits";
}

KPV_EXPORT void GetSize(const char*, int* width, int* height) {
    if (width) *width = 1;
    if (height) *height = 1;
}

KPV_EXPORT int Preparer(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to) {
    return kpv::RunPreparer(&kpv::PrepareSearchReport, chart, out, siteName, hitLines, options, from, to);
}
