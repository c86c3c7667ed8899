// "Debug Log Contents": the hit lines of the range exactly as the host passes them, one per line.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "HitLoader.h"
#include "HtmlEscape.h"
#include "ReportFrame.h"

using namespace kpv;

namespace {

constexpr std::string_view kBreak = "<BR>\n";

// Writes into a block sized beforehand.
struct BlockWriter {
    char* end;
    BlockWriter& operator+=(std::string_view text) {
        std::memcpy(end, text.data(), text.size());
        end += text.size();
        return *this;
    }
};

int PrepareDumpReport(CFlpGrf*, HGLOBAL* out, const char*, const char** hitLines, const char*,
                      const SYSTEMTIME*, const SYSTEMTIME*) {
    *out = nullptr;
    // The lines are written as they come: they are only checked (malformed ones are reported), no
    // record is kept.
    CheckHitLines(hitLines);
    // The text can be hundreds of megabytes: measure first, then escape straight into the result
    // block instead of growing a string and copying it.
    size_t total = 0;
    for (const char** line = hitLines; line && *line; ++line) total += HtmlEscapedSize(*line) + kBreak.size();
    auto* block = static_cast<char*>(std::calloc(total + 1, 1));
    if (!block) return 1;  // the host shows an empty text for a missing block
    BlockWriter writer{block};
    for (const char** line = hitLines; line && *line; ++line) {
        WriteHtmlEscaped(writer, *line);
        writer += kBreak;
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
