// "Debug Log Contents": the hit lines of the range exactly as the host passes them, one per line.
#include <cstdlib>
#include <cstring>

#include "HitLoader.h"
#include "HtmlTable.h"
#include "ReportFrame.h"

using namespace kpv;

namespace {

size_t EscapedLength(const char* line) {
    size_t n = 0;
    for (const char* p = line; *p; ++p) {
        switch (*p) {
            case '&':
                n += 5;
                break;
            case '<':
            case '>':
                n += 4;
                break;
            case '"':
                n += 6;
                break;
            default:
                n += 1;
        }
    }
    return n;
}

int PrepareDumpReport(CFlpGrf*, HGLOBAL* out, const char*, const char** hitLines, const char*,
                      const SYSTEMTIME*, const SYSTEMTIME*) {
    *out = nullptr;
    if (!LoadHits(hitLines, PageTreatment::Strip)) {
        StoreResult(out, "Insufficient memory");
        return 0;
    }
    // The text can be hundreds of megabytes: measure first, then escape straight into the result
    // block instead of growing a string and copying it.
    constexpr std::string_view kBreak = "<BR>\n";
    size_t total = 0;
    for (const char** line = hitLines; line && *line; ++line) total += EscapedLength(*line) + kBreak.size();
    auto* block = static_cast<char*>(std::calloc(total + 1, 1));
    if (!block) return 1;  // the host shows an empty text for a missing block
    std::string piece;
    char* dst = block;
    for (const char** line = hitLines; line && *line; ++line) {
        piece.clear();
        AppendHtmlEscaped(piece, *line);
        piece += kBreak;
        std::memcpy(dst, piece.data(), piece.size());
        dst += piece.size();
    }
    *out = block;
    return 1;
}

}  // namespace

KPV_EXPORT const char* GetPluginName(void) {
    return "Debug Log Contents";
}

KPV_EXPORT const char* GetOptions(void) {
    return "";
}

KPV_EXPORT void GetSize(const char*, int*, int*) {}

KPV_EXPORT int Preparer(CFlpGrf* chart, HGLOBAL* out, const char* siteName, const char** hitLines,
                        const char* options, const SYSTEMTIME* from, const SYSTEMTIME* to) {
    return RunPreparer(&PrepareDumpReport, chart, out, siteName, hitLines, options, from, to);
}
