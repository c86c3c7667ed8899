// Entry points of the "Geographical information" report plug-in.
#include "GeographyReport.h"

KPV_EXPORT const char* GetPluginName() {
    return "Geographical information";
}

// kTables in GeographyReport.cpp holds the same texts, and the report finds its options by them,
// so a rename has to be made in both places.
KPV_EXPORT const char* GetOptions() {
    return "*Top 10 Countries;Top 30 Countries;All Countries";
}

// Either pointer may be null; that size is then skipped.
KPV_EXPORT void GetSize(const char*, int* width, int* height) {
    if (width) *width = 1;
    if (height) *height = 1;
}

KPV_EXPORT int Preparer(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to) {
    return kpv::RunPreparer(&kpv::PrepareGeographyReport, chart, out, siteName, hitLines, options, from, to);
}
