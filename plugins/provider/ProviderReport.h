// KPVProvider: the networks the visitors came from, by reverse look-up of each distinct address.
#pragma once

#include <netinet/in.h>

#include <string>
#include <string_view>

#include "KeyValueArray.h"
#include "ReportFrame.h"
#include "ReverseResolver.h"

namespace kpv {

int PrepareProviderReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                          const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to);

// Module lists: hits per address, distinct addresses per provider. Empty between reports.
extern CKeyValueArray g_AddressList;
extern CKeyValueArray g_ProviderList;

// Looks every distinct address up in list order and fills the provider list, sorted by count
// (descending: most addresses first). FALSE when the user cancelled; `error` set when the resolver
// could not be started. The hits (g_StatArray) are released once their addresses are listed.
bool ResolveProviders(bool descending, CReportProgress* progress, std::string* error);

int CountDots(std::string_view text);
// inet_addr of the text.
in_addr_t AddressOfText(std::string_view text);
// The provider of a host name: the text after its second-last ".".
std::string_view ProviderOfHostName(std::string_view hostName);

// Seconds the last report spent waiting for the resolver (set-up and look-ups), for benchmarks.
double LastResolverWaitSeconds();

// Resolver settings of the following reports (tests point it at their own server).
void SetResolverSettings(const CResolverSettings& settings);

}  // namespace kpv
