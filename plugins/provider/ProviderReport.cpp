/*
 * Looks up host names for the visitors' addresses, counts them per provider and writes a table and
 * a chart. ResolveProviders reduces g_StatArray to g_AddressList, gives the valid addresses to a
 * CReverseResolver and collects the answers in list order into g_ProviderList, which
 * PrepareProviderReport then prints. Both lists and the hits are module-wide state, emptied
 * whenever the report returns. Resolver settings have to be set before the report runs, as they
 * are read when the resolver is created.
 */
#include "ProviderReport.h"

#include <arpa/inet.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>

#include "ChartFill.h"
#include "HitLoader.h"
#include "HtmlTable.h"

namespace kpv {

CKeyValueArray g_AddressList;
CKeyValueArray g_ProviderList;

namespace {

CResolverSettings g_resolverSettings;
std::chrono::steady_clock::duration g_resolverWait{};

// Adds the time of its scope to the resolver wait.
struct WaitTimer {
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    ~WaitTimer() { g_resolverWait += std::chrono::steady_clock::now() - start; }
};
constexpr const char* kUnknown = "*Unknown*";
constexpr int kMaxChartProviders = 20;
// While one look-up is slow, the user's Cancel is still asked for this often.
constexpr int kCancelCheckMs = 200;

void ReleaseLists() {
    g_AddressList.RemoveAll();
    g_ProviderList.RemoveAll();
}

}  // namespace

void SetResolverSettings(const CResolverSettings& settings) {
    g_resolverSettings = settings;
}

// Covers the latest ResolveProviders run that reached the resolver: the time spent in Init plus
// the waiting time the resolver reports.
double LastResolverWaitSeconds() {
    return std::chrono::duration<double>(g_resolverWait).count();
}

int CountDots(std::string_view text) {
    return static_cast<int>(std::count(text.begin(), text.end(), '.'));
}

std::string_view ProviderOfHostName(std::string_view hostName) {
    const size_t last = hostName.rfind('.');
    // With the only dot at position 0, last - 1 would wrap round and search the whole text again,
    // so such a name is returned as it is.
    if (last == std::string_view::npos || last == 0) return hostName;
    const size_t cut = hostName.rfind('.', last - 1);
    // Keeps the last two labels: "a.b.example.net" gives "example.net", while "example.net" has no
    // second dot and stays whole. The result is a view into the caller's text.
    return cut == std::string_view::npos ? hostName : hostName.substr(cut + 1);
}

in_addr_t AddressOfText(std::string_view text) {
    // Four plain decimal parts read here; any other form (octal, hexadecimal, fewer parts, text after
    // it) is the parser's own.
    uint32_t value = 0;
    size_t i = 0;
    for (int part = 0; part < 4; ++part) {
        if (part > 0) {
            if (i >= text.size() || text[i] != '.') return inet_addr(std::string(text).c_str());
            ++i;
        }
        const size_t start = i;
        unsigned v = 0;
        // At most three digits are read, so v cannot overflow; a fourth digit then fails the test
        // for a dot or for the end of the text. A leading zero, as in "010", is left to inet_addr,
        // which reads it as octal.
        while (i < text.size() && i - start < 3 && text[i] >= '0' && text[i] <= '9')
            v = v * 10 + static_cast<unsigned>(text[i++] - '0');
        if (i == start || v > 255 || (text[start] == '0' && i - start > 1))
            return inet_addr(std::string(text).c_str());
        value = value << 8 | v;
    }
    if (i != text.size()) return inet_addr(std::string(text).c_str());
    return htonl(value);
}

bool ResolveProviders(bool descending, CReportProgress* progress, std::string* error) {
    {
        CKeyCounter counter;
        counter.AddEach(g_StatArray.size(), [](size_t i) { return g_StatArray[i].Address(); });
        // The counter holds its own copies: the records go before the address list and the
        // look-ups' own memory come.
        CStatArray().swap(g_StatArray);
        // Freed memory can stay in the allocator's heap; this asks glibc to hand it back to the
        // system.
        malloc_trim(0);
        counter.AddSortedTo(g_AddressList);
    }

    // Every valid address is looked up; the results are taken in list order.
    const int n = g_AddressList.GetSize();
    // Maps a place in the address list to a place in addresses, or -1 for text that is no address.
    // A valid, an invalid and another valid entry give 0, -1, 1.
    std::vector<int> lookup(static_cast<size_t>(n), -1);
    std::vector<uint32_t> addresses;
    for (int j = 0; j < n; ++j) {
        const in_addr_t a = AddressOfText(g_AddressList.GetKeyAt(j));
        if (a == INADDR_NONE) continue;
        lookup[static_cast<size_t>(j)] = static_cast<int>(addresses.size());
        addresses.push_back(a);
    }
    g_resolverWait = {};
    CReverseResolver resolver(g_resolverSettings);
    // Without a valid address the resolver is not started, so a list of unreadable texts still
    // gives a report.
    if (!addresses.empty()) {
        WaitTimer timer;
        if (!resolver.Init(error)) return false;
    }
    resolver.SetAddresses(std::move(addresses));
    // Declared after the resolver and so destroyed before it: WaitedTime is read while the
    // resolver still exists, on a cancelled run too.
    struct AddWait {
        const CReverseResolver& resolver;
        ~AddWait() { g_resolverWait += resolver.WaitedTime(); }
    } addWait{resolver};

    const std::function<bool()> keepWaiting = [] {
        return SendProgressMessage(WM_PROGRESS_QUERYCANCEL) == 0;
    };
    CKeyCounter providers;
    for (int j = 0; j < n; ++j) {
        // A true answer from Step ends the run; the look-ups still open are cancelled first.
        if (progress && progress->Step(static_cast<size_t>(j), static_cast<size_t>(n))) {
            resolver.CancelAll();
            return false;
        }
        std::string_view provider = kUnknown;
        if (const int q = lookup[static_cast<size_t>(j)]; q >= 0) {
            bool cancelled = false;
            const std::string_view host =
                resolver.Wait(static_cast<size_t>(q), keepWaiting, kCancelCheckMs, cancelled);
            if (cancelled) return false;
            if (!host.empty()) provider = ProviderOfHostName(host);
        }
        // Adds one per entry of the address list; the number of hits stored with that address is
        // not used.
        providers.Add(provider);
    }
    providers.AddTo(g_ProviderList);
    g_ProviderList.Sort(!descending, false, true);
    return true;
}

int PrepareProviderReport(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                          const char* options, const SYSTEMTIME*, const SYSTEMTIME*) {
    CReportProgress progress;
    // Empties the lists and the hits on every return, failures and cancels included.
    struct Cleanup {
        ~Cleanup() {
            ReleaseLists();
            CStatArray().swap(g_StatArray);
        }
    } cleanup;
    if (out) *out = nullptr;
    ReleaseLists();
    if (!LoadHits(hitLines, PageTreatment::Strip, kHitAddress)) {
        StoreResult(out, "Insufficient memory");
        return 0;
    }
    ChartPreamble(chart);
    std::string error;
    // A cancel writes nothing to error, so an empty text selects the "Cancelled by user" message.
    if (!ResolveProviders(IsOptionSelected(options, "View Descending"), &progress, &error)) {
        StoreResult(out,
                    error.empty() ? std::string("Cancelled by user") : "Name resolver unavailable: " + error);
        return 0;
    }

    std::string report;
    BeginTable(report, 2);
    AddTableTitle("Providers", report);
    for (int i = 0; i < g_ProviderList.GetSize(); ++i) {
        BeginTableRow(report, i);
        AddTableCell(report, "LEFT", g_ProviderList.GetKeyAt(i));
        // The copy into a std::string gives atoi the terminated text it needs.
        AddTableNumberCell(report, "Right", std::atoi(std::string(g_ProviderList.GetValueAt(i)).c_str()));
        EndTableRow(report);
    }
    EndTable(report);
    report += "<BR><BR>";

    // At most 20 providers are drawn, and the layout gets one row more than there are points: 35
    // providers give 20 points in 21 rows, an empty list gives one row and no point.
    const int points = std::min(g_ProviderList.GetSize(), kMaxChartProviders);
    ChartLayout(chart, points + 1, std::string(siteName ? siteName : "") + "; Provider Data");
    for (int k = 1; k <= points; ++k)
        ChartPoint(chart, k, std::string(g_ProviderList.GetKeyAt(k - 1)),
                   std::atoi(std::string(g_ProviderList.GetValueAt(k - 1)).c_str()));

    StoreResult(out, report);
    return 1;
}

}  // namespace kpv
