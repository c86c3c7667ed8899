// Entry points of the "Client Information" report plug-in.
#include "BrowserReport.h"

KPV_EXPORT const char* GetPluginName() {
    return "Client Information";
}

// The string is one literal split over two source lines: seven option names, separated by
// semicolons.
KPV_EXPORT const char* GetOptions() {
    return "*Graph Browsers;Graph Operating Systems;All Browser Data;Top 30 Client Addresses;All Client "
           "Addresses;Top 30 Referrers;All Referrers";
}

// The host's 1 x 1 stands.
KPV_EXPORT void GetSize(const char*, int*, int*) {}

KPV_EXPORT int Preparer(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to) {
    // The host's arguments go on unchanged; only the report function put in front of them is this
    // plug-in's own.
    return kpv::RunPreparer(&kpv::PrepareClientReport, chart, out, siteName, hitLines, options, from, to);
}
