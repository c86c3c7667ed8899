// "Debug Log Contents": the hit lines of the range exactly as the host passes them, one per line.
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "HitLoader.h"
#include "ReportFrame.h"

using namespace kpv;

namespace {

constexpr const char* kSpecial = "&<>\"";
constexpr std::string_view kBreak = "<BR>\n";

// The character reference that stands for a special character, and its length.
const char* Reference(char c, size_t& n) {
    switch (c) {
        case '&':
            n = 5;
            return "&amp;";
        case '<':
            n = 4;
            return "&lt;";
        case '>':
            n = 4;
            return "&gt;";
        default:
            n = 6;
            return "&quot;";
    }
}

size_t EscapedLength(const char* p) {
    size_t total = 0;
    for (;;) {
        const size_t plain = std::strcspn(p, kSpecial);
        total += plain;
        p += plain;
        if (!*p) return total;
        size_t n;
        Reference(*p++, n);
        total += n;
    }
}

char* AppendEscaped(char* dst, const char* p) {
    for (;;) {
        const size_t plain = std::strcspn(p, kSpecial);
        std::memcpy(dst, p, plain);
        dst += plain;
        p += plain;
        if (!*p) return dst;
        size_t n;
        const char* ref = Reference(*p++, n);
        std::memcpy(dst, ref, n);
        dst += n;
    }
}

int PrepareDumpReport(CFlpGrf*, HGLOBAL* out, const char*, const char** hitLines, const char*,
                      const SYSTEMTIME*, const SYSTEMTIME*) {
    *out = nullptr;
    // The lines are written as they come: they are only checked (malformed ones are reported), no
    // record is kept.
    CheckHitLines(hitLines);
    // The text can be hundreds of megabytes: measure first, then escape straight into the result
    // block instead of growing a string and copying it.
    size_t total = 0;
    for (const char** line = hitLines; line && *line; ++line) total += EscapedLength(*line) + kBreak.size();
    auto* block = static_cast<char*>(std::calloc(total + 1, 1));
    if (!block) return 1;  // the host shows an empty text for a missing block
    char* dst = block;
    for (const char** line = hitLines; line && *line; ++line) {
        dst = AppendEscaped(dst, *line);
        std::memcpy(dst, kBreak.data(), kBreak.size());
        dst += kBreak.size();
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
