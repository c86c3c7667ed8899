#include "ChartRenderer.h"

#include <cctype>
#include <cstdlib>

#include "AsciiCase.h"

std::string CChartRenderer::MapFace(const std::string& face) {
    const std::string f = AsciiLower(face);
    if (f.find("times") != std::string::npos || f.find("serif") != std::string::npos) {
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
    if (size >= 4 && size <= 72) model.titlePoints = size;
    if (c2 == std::string::npos) return;
    for (char c : fontText.substr(c2 + 1)) {
        if (c == 'B' || c == 'b') model.titleBold = true;
        if (c == 'I' || c == 'i') model.titleItalic = true;
    }
}

std::string CChartRenderer::ToDrawableText(const std::string& text) {
    std::string out;
    out.reserve(text.size());
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const size_t n = text.size();
    for (size_t i = 0; i < n;) {
        const unsigned char c = s[i];
        if (c == '&') {
            out += "&#38;";
            ++i;
            continue;
        }
        if (c < 0x80) {
            out += c < 0x20 ? ' ' : static_cast<char>(c);
            ++i;
            continue;
        }
        size_t len = (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 0;
        bool valid = len > 0 && i + len <= n && c >= 0xC2 && c <= 0xF4;
        for (size_t k = 1; valid && k < len; ++k) valid = (s[i + k] & 0xC0) == 0x80;
        if (valid) {
            out.append(text, i, len);
            i += len;
        } else {  // a byte of another encoding: read it as Latin-1
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
            ++i;
        }
    }
    return out;
}
