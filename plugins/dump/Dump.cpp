// "Debug Log Contents": the hit lines of the range exactly as the host passes them, one per line.
#include <cstring>
#include <new>
#include <string_view>

#include "HitLoader.h"
#include "HtmlEscape.h"
#include "ReportFrame.h"

using namespace kpv;

namespace {

constexpr std::string_view kBreak = "<BR>\n";

// Writes into room reserved beforehand.
struct RoomWriter {
    char* end;
    RoomWriter& operator+=(std::string_view text) {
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
    // The text can be hundreds of megabytes: one pass escapes each line straight into the growing
    // result, which grows by remapping, not by copying.
    CReportText text;
    try {
        for (const char** line = hitLines; line && *line; ++line) {
            const std::string_view hit(*line);
            RoomWriter writer{text.Room(kMaxEscapedBytesPerByte * hit.size() + kBreak.size())};
            WriteHtmlEscaped(writer, hit);
            writer += kBreak;
            text.Commit(writer.end);
        }
        StoreResult(out, text);
    } catch (const std::bad_alloc&) {
        // the host shows an empty text for a missing block
    }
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
