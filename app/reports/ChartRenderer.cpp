/*
 * Prepares fonts and text for the chart drawing. A font specification is split at its commas into
 * the model's title fields, its face mapped to a Liberation family; parts that are absent leave
 * the model as it was. Label text is converted separately, each time it is measured or drawn.
 */
#include "ChartRenderer.h"

#include <cctype>
#include <cstdlib>

#include "AsciiCase.h"
#include "Utf8Text.h"

std::string CChartRenderer::MapFace(const std::string& face) {
    const std::string f = AsciiLower(face);
    if (f.find("times") != std::string::npos || f.find("serif") != std::string::npos) {
        // Keeps names such as "MS Sans Serif", which also contain "serif", out of the serif
        // family.
        if (f.find("sans") == std::string::npos) return "Liberation Serif";
    }
    if (f.find("courier") != std::string::npos || f.find("mono") != std::string::npos)
        return "Liberation Mono";
    return "Liberation Sans";
}

void CChartRenderer::ParseFontSpec(const std::string& fontText, ChartModel& model) {
    const size_t c1 = fontText.find(',');
    model.titleFace = MapFace(fontText.substr(0, c1));
    if (c1 == std::string::npos) return;
    const size_t c2 = fontText.find(',', c1 + 1);
    const double size =
        std::atof(fontText.substr(c1 + 1, c2 == std::string::npos ? std::string::npos : c2 - c1 - 1).c_str());
    // Text that atof cannot read gives 0 and so keeps the earlier size too.
    if (size >= 4 && size <= 72) model.titlePoints = size;
    if (c2 == std::string::npos) return;
    for (char c : fontText.substr(c2 + 1)) {
        if (c == 'B' || c == 'b') model.titleBold = true;
        if (c == 'I' || c == 'i') model.titleItalic = true;
    }
}

std::string CChartRenderer::ToDrawableText(const std::string& text) {
    const std::string utf8 = kpv::ToUtf8(text);
    std::string out;
    out.reserve(utf8.size());
    for (const char c : utf8) {
        if (c == '&')
            out += "&#38;";
        else
            out += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    return out;
}
