// libvantrel_chart.so: the chart's drawing with libgd. The program opens it on the first chart, so a run
// that draws none never maps libgd and the image codecs it pulls in.
#include <gd.h>
#include <gdfonts.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>

#include "ChartRenderer.h"

namespace {

constexpr double kPi = 3.14159265358979323846;
constexpr int kMaxPixels = 40'000'000;  // refuses absurd sizes instead of allocating gigabytes

// A COLORREF keeps red in its low byte while gd takes red first, so 0x9E5B1F becomes red 0x1F,
// green 0x5B, blue 0x9E.
int FromColorRef(uint32_t c) {
    return gdTrueColor(c & 0xFF, (c >> 8) & 0xFF, (c >> 16) & 0xFF);
}

// Mixes a COLORREF towards white (amount > 0) or black (amount < 0).
int Shade(uint32_t c, double amount) {
    // Moves a channel by a fraction of its distance to the limit: 100 becomes 138 at 0.25 and 75
    // at -0.25. Amounts within -1..1 keep the result in 0..255.
    auto mix = [&](int v) {
        return amount >= 0 ? static_cast<int>(v + (255 - v) * amount) : static_cast<int>(v * (1 + amount));
    };
    return gdTrueColor(mix(c & 0xFF), mix((c >> 8) & 0xFF), mix((c >> 16) & 0xFF));
}

// Perceived brightness 0..255 of a COLORREF.
int Brightness(uint32_t c) {
    return static_cast<int>(0.299 * (c & 0xFF) + 0.587 * ((c >> 8) & 0xFF) + 0.114 * ((c >> 16) & 0xFF));
}

// Has to run before the first Measure or Draw: with the fontconfig switch on, gd reads the font
// argument as a pattern such as "Liberation Sans:bold".
void EnsureFontConfig() {
    static std::once_flag once;
    std::call_once(once, [] {
        gdFontCacheSetup();
        gdFTUseFontConfig(1);
    });
}

struct Font {
    std::string pattern;  // fontconfig pattern, "Liberation Sans:bold"
    double points;
};

struct Extent {
    int width = 0, ascent = 0, descent = 0;
    bool ok = false;
};

// Size of text drawn horizontally.
Extent Measure(const Font& f, const std::string& text) {
    Extent e;
    int br[8];
    std::string drawable = CChartRenderer::ToDrawableText(text);
    // A null image makes gd compute only the bounding box. Its corners run from lower left
    // counter-clockwise as x, y pairs relative to the baseline, with y negative above it, so the
    // ascent is the negated smaller upper y.
    if (gdImageStringFT(nullptr, br, 0, const_cast<char*>(f.pattern.c_str()), f.points, 0, 0, 0,
                        const_cast<char*>(drawable.c_str())) == nullptr) {
        e.width = br[2] - br[0];
        e.ascent = -std::min(br[5], br[7]);
        e.descent = std::max(br[1], br[3]);
        e.ok = true;
    } else {  // no scalable font: the built-in bitmap font
        // Counts bytes, not characters, which agrees with Draw: its fallback also puts out one
        // glyph per byte.
        e.width = static_cast<int>(text.size()) * gdFontGetSmall()->w;
        e.ascent = gdFontGetSmall()->h - 3;
        e.descent = 3;
    }
    return e;
}

// Draws text with its baseline's left end at x, y; angle 90 runs upwards.
void Draw(gdImagePtr im, const Font& f, int color, const std::string& text, int x, int y,
          double angleDeg = 0) {
    int br[8];
    std::string drawable = CChartRenderer::ToDrawableText(text);
    // gd returns null on success and an error text otherwise, so the code below runs only when the
    // scalable font failed.
    if (gdImageStringFT(im, br, color, const_cast<char*>(f.pattern.c_str()), f.points, angleDeg * kPi / 180,
                        x, y, const_cast<char*>(drawable.c_str())) == nullptr)
        return;
    std::string ascii;
    for (unsigned char c : text) ascii += c < 128 && c >= 32 ? static_cast<char>(c) : '?';
    auto* s = reinterpret_cast<unsigned char*>(ascii.data());
    // The bitmap calls take the top left corner of the glyphs instead of a baseline, so the
    // position moves back by the font height less the 3 pixels that Measure reports as descent.
    if (angleDeg == 0)
        gdImageString(im, gdFontGetSmall(), x, y - gdFontGetSmall()->h + 3, s, color);
    else
        gdImageStringUp(im, gdFontGetSmall(), x - gdFontGetSmall()->h + 3, y, s, color);
}

// Cuts text at a character boundary and adds an ellipsis until it fits maxWidth.
std::string Fit(const Font& f, const std::string& text, int maxWidth) {
    if (Measure(f, text).width <= maxWidth) return text;
    const std::string ellipsis = "\xE2\x80\xA6";
    // Binary search over byte lengths: lo is the longest prefix known to fit with the ellipsis, hi
    // the longest still possible. Rounding mid up lets lo advance when only two lengths remain.
    size_t lo = 0, hi = text.size();
    while (lo < hi) {
        size_t mid = (lo + hi + 1) / 2;
        while (mid > 0 && (static_cast<unsigned char>(text[mid]) & 0xC0) == 0x80) --mid;
        // Stepping back over UTF-8 continuation bytes can land on lo or before it. Going on from
        // there would make no progress, so the search settles for the prefix already found.
        if (mid <= lo) {
            hi = lo;
            break;
        }
        if (Measure(f, text.substr(0, mid) + ellipsis).width <= maxWidth)
            lo = mid;
        else
            hi = mid - 1;
    }
    while (lo > 0 && lo < text.size() && (static_cast<unsigned char>(text[lo]) & 0xC0) == 0x80) --lo;
    // When not even one character fits beside the ellipsis, the result is empty instead of a lone
    // ellipsis.
    return lo == 0 ? std::string() : text.substr(0, lo) + ellipsis;
}

// Shrinks a font until text fits maxWidth (down to minPoints).
Font Shrink(Font f, const std::string& text, int maxWidth, double minPoints) {
    // Goes down in half points, the last step cut off at minPoints so that the loop ends. The text
    // may still be too wide then, which is why DrawGif calls Fit afterwards.
    while (f.points > minPoints && Measure(f, text).width > maxWidth)
        f.points = std::max(minPoints, f.points - 0.5);
    return f;
}

// Values within 1e-9 of a whole number print as integers, 1234567 as "1,234,567"; others get two
// significant digits, 0.333 as "0.33".
std::string FormatNumber(double v) {
    char buf[64];
    if (std::fabs(v - std::round(v)) < 1e-9) {
        // Thousands separators keep large counts readable.
        long long n = std::llround(v);
        std::string digits = std::to_string(n < 0 ? -n : n), out;
        for (size_t i = 0; i < digits.size(); ++i) {
            if (i && (digits.size() - i) % 3 == 0) out += ',';
            out += digits[i];
        }
        return (n < 0 ? "-" : "") + out;
    }
    std::snprintf(buf, sizeof buf, "%.2g", v);
    return buf;
}

// A "nice" step (1, 2 or 5 times a power of ten) for about five grid lines.
double NiceStep(double maxValue, bool integral) {
    // For 230 the raw step is 46, which is 4.6 times 10 and so becomes 50. The early return keeps
    // zero away from log10.
    if (maxValue <= 0) return 1;
    const double raw = maxValue / 5;
    const double mag = std::pow(10, std::floor(std::log10(raw)));
    const double norm = raw / mag;
    double step = (norm <= 1 ? 1 : norm <= 2 ? 2 : norm <= 5 ? 5 : 10) * mag;
    // Whole-number data gets no fractional ticks: a maximum of 2 would give a step of 0.5, which
    // is raised to 1.
    if (integral && step < 1) step = 1;
    return step;
}

// COLORREF values. Series beyond the end of the table start again at its first colour.
const uint32_t kSeriesPalette[] = {0x9E5B1F, 0x2E7AE0, 0x6B9E2E, 0x3B3BC8, 0x8C4F8E, 0x8A8A2A};

}  // namespace

namespace {

// Lays the chart out from the outside in: the title takes room at the top, tick labels and caption
// at the left, category labels at the bottom, and the plot gets the rectangle that remains.
// Returns an empty string when the size is refused or gd cannot create or encode the image.
std::string DrawGif(const ChartModel& model, int width, int height) {
    // The product is taken in long long because two large int sides, such as 50,000 by 50,000,
    // would overflow int before the comparison.
    if (width <= 0 || height <= 0 || static_cast<long long>(width) * height > kMaxPixels) return {};
    EnsureFontConfig();
    gdImagePtr im = gdImageCreateTrueColor(width, height);
    if (!im) return {};
    gdImageAlphaBlending(im, 1);

    // Common scale for fonts, margins and gaps: 1 when the shorter side is 300 pixels, held
    // between 0.5 and 4.
    const double s = std::clamp(std::min(width, height) / 300.0, 0.5, 4.0);
    const int W = width, H = height;
    const int m = std::max(3, static_cast<int>(std::lround(10 * s)));
    const bool darkBack = Brightness(model.backColor) < 110;
    const int ink = darkBack ? gdTrueColor(0xF2, 0xF2, 0xF2) : gdTrueColor(0x22, 0x2B, 0x36);
    const int softInk = darkBack ? gdTrueColor(0xC8, 0xC8, 0xC8) : gdTrueColor(0x4A, 0x55, 0x63);

    gdImageFilledRectangle(im, 0, 0, W - 1, H - 1, FromColorRef(model.backColor));

    const std::string sans = "Liberation Sans";
    const Font small{sans, std::clamp(7.5 * s, 6.0, 16.0)};
    const Font smallBold{sans + ":bold", small.points};

    // Title: the site name, then the report's own text, each shrunk or shortened to fit.
    std::string face = model.titleFace;
    std::string style = model.titleItalic ? ":italic" : "";
    Font title1{face + ":bold" + style, std::max(6.0, model.titlePoints * 0.75 * s)};
    Font title2{face + (model.titleBold ? ":bold" : "") + style, std::max(6.0, model.titlePoints * 0.65 * s)};
    // y is the running top edge: each title line moves it down to its baseline, then past its
    // descent and a small space. An empty line takes no room.
    int y = m;
    for (auto [font, text] : {std::pair{title1, model.titleLine1}, std::pair{title2, model.titleLine2}}) {
        if (text.empty()) continue;
        font = Shrink(font, text, W - 2 * m, 6.0 * std::min(1.0, s));
        const std::string shown = Fit(font, text, W - 2 * m);
        const Extent e = Measure(font, shown);
        y += e.ascent;
        Draw(im, font, ink, shown, (W - e.width) / 2, y);
        y += e.descent + std::max(2, static_cast<int>(3 * s));
    }
    const int titleBottom = y + static_cast<int>(4 * s);

    // Scale.
    size_t series = 0;
    // Starting from 0 keeps the axis based at zero; negative values never extend it.
    double maxValue = 0;
    bool integral = true;
    for (const ChartPoint& p : model.points) {
        series = std::max(series, p.values.size());
        for (double v : p.values) {
            maxValue = std::max(maxValue, v);
            integral = integral && std::fabs(v - std::round(v)) < 1e-9;
        }
    }
    const double step = NiceStep(maxValue, integral);
    // The axis ends on a full step: 230 with step 50 gives 250 and five ticks. The 1e-9 stops
    // rounding noise from adding a step to an exact multiple, and the lower bound of one step
    // keeps top above zero for the divisions below, even without data.
    const double top = std::max(step, std::ceil(maxValue / step - 1e-9) * step);
    const int ticks = static_cast<int>(std::lround(top / step));

    // Left band: the rotated value caption and the tick labels.
    const Extent captionExt = Measure(smallBold, model.valueCaption.empty() ? "X" : model.valueCaption);
    int tickWidth = 0;
    for (int t = 0; t <= ticks; ++t)
        tickWidth = std::max(tickWidth, Measure(small, FormatNumber(t * step)).width);
    const int gap = std::max(2, static_cast<int>(4 * s));
    int plotLeft =
        m + (model.valueCaption.empty() ? 0 : captionExt.ascent + captionExt.descent + gap) + tickWidth + gap;
    const int plotRight = W - m - 1;
    const Extent labelExt = Measure(small, "Ag");
    const int plotTop = titleBottom + labelExt.ascent + labelExt.descent;  // room for the value above a bar

    // Bottom band: category labels, horizontal when they fit their slot, otherwise rotated.
    const size_t n = model.points.size();
    const double slot = n ? static_cast<double>(plotRight - plotLeft) / n : 0;
    int longest = 0;
    for (const ChartPoint& p : model.points) longest = std::max(longest, Measure(small, p.label).width);
    // Labels turn upright as soon as the longest fills more than 92% of its slot. They then get at
    // most 30% of the image height, and Fit cuts longer ones when they are drawn.
    const bool rotate = n && longest > slot * 0.92;
    const int maxRotated = static_cast<int>(H * 0.3);
    const int bottomBand = !n       ? 0
                           : rotate ? std::min(longest, maxRotated) + gap
                                    : labelExt.ascent + labelExt.descent + gap;
    const int plotBottom = H - m - bottomBand - 1;

    if (plotBottom - plotTop < 10 || plotRight - plotLeft < 10) {  // too small for axes: bars only
        // The margin and gap otherwise make plotLeft positive, so 0 also serves as the flag that
        // the tests below use to leave out tick labels, caption, values and category labels.
        plotLeft = 0;
    }
    const int plotH = std::max(1, plotBottom - plotTop);

    // Plot area, grid and tick labels.
    gdImageFilledRectangle(im, plotLeft, plotTop, plotRight, plotBottom, FromColorRef(model.plotColor));
    const int grid = Shade(model.plotColor, Brightness(model.plotColor) > 128 ? -0.12 : 0.25);
    for (int t = 0; t <= ticks; ++t) {
        // Pixel rows grow downwards, so heights are subtracted: with top 250 and a plot 200 pixels
        // high, the tick at 50 lies 40 pixels above plotBottom.
        const int gy = plotBottom - static_cast<int>(std::lround(t * step / top * plotH));
        if (t > 0) gdImageLine(im, plotLeft + 1, gy, plotRight - 1, gy, grid);
        if (plotLeft > 0) {
            const std::string label = FormatNumber(t * step);
            const Extent e = Measure(small, label);
            // Half of ascent minus descent puts the middle of the label, not its baseline, on the
            // grid line.
            Draw(im, small, softInk, label, plotLeft - gap - e.width, gy + (e.ascent - e.descent) / 2);
        }
    }
    const int axis = darkBack ? gdTrueColor(0xE0, 0xE0, 0xE0) : gdTrueColor(0x6B, 0x75, 0x80);
    gdImageRectangle(im, plotLeft, plotTop, plotRight, plotBottom, Shade(model.plotColor, -0.25));
    gdImageLine(im, plotLeft, plotBottom, plotRight, plotBottom, axis);
    gdImageLine(im, plotLeft, plotTop, plotLeft, plotBottom, axis);

    if (plotLeft > 0 && !model.valueCaption.empty()) {
        const int cx = m + captionExt.ascent;
        // Upright text starts at its lower end, so centring it means starting half its width below
        // the middle of the plot.
        const int cy = plotTop + (plotH + captionExt.width) / 2;
        Draw(im, smallBold, ink, model.valueCaption, cx, cy, 90);
    }

    if (n == 0 && plotLeft > 0) {
        const std::string none = "No data";
        const Extent e = Measure(small, none);
        Draw(im, small, softInk, none, plotLeft + (plotRight - plotLeft - e.width) / 2, plotTop + plotH / 2);
    }

    // Bars with their value on top and their label below.
    const size_t perPoint = std::max<size_t>(series, 1);
    const double groupWidth = slot * (n > 12 ? 0.78 : 0.66);
    const double barWidth = groupWidth / perPoint;
    // Values go above the bars only when every one of them fits its bar's slot.
    bool showValues = plotLeft > 0;
    for (size_t i = 0; i < n && showValues; ++i)
        for (double v : model.points[i].values)
            if (Measure(small, FormatNumber(v)).width > barWidth + (slot - groupWidth) / perPoint)
                showValues = false;
    for (size_t i = 0; i < n; ++i) {
        const ChartPoint& p = model.points[i];
        const double x0 = plotLeft + slot * i + (slot - groupWidth) / 2;
        for (size_t k = 0; k < p.values.size(); ++k) {
            // A negative value gets no bar, but the number printed above still comes from the
            // unclamped value.
            const double v = std::max(0.0, p.values[k]);
            // A point's own colour applies to its first series only; further series stay
            // distinguishable through the palette.
            const uint32_t colorRef =
                k == 0 && p.hasColor ? p.color : kSeriesPalette[k % std::size(kSeriesPalette)];
            const int bx1 = static_cast<int>(std::lround(x0 + barWidth * k));
            // bx2 is inclusive, hence the final -1, and with several series one more pixel
            // separates neighbours: bars 8 wide from x 10 cover 10..16 and the next starts at 18.
            // The outer max keeps very thin bars one pixel wide.
            const int bx2 = std::max(
                bx1, static_cast<int>(std::lround(x0 + barWidth * (k + 1))) - (perPoint > 1 ? 1 : 0) - 1);
            const int by = plotBottom - static_cast<int>(std::lround(v / top * plotH));
            if (by < plotBottom) {
                // Stops one row above plotBottom so that the axis line drawn earlier stays
                // visible.
                gdImageFilledRectangle(im, bx1, by, bx2, plotBottom - 1, FromColorRef(colorRef));
                if (bx2 - bx1 >= 4) gdImageLine(im, bx1, by, bx2, by, Shade(colorRef, 0.35));
            }
            if (showValues) {
                const std::string value = FormatNumber(p.values[k]);
                const Extent e = Measure(small, value);
                Draw(im, small, softInk, value, (bx1 + bx2 + 1 - e.width) / 2, by - e.descent - 1);
            }
        }
        if (plotLeft == 0 || p.label.empty()) continue;
        const int cx = static_cast<int>(std::lround(plotLeft + slot * i + slot / 2));
        if (rotate) {
            const std::string shown = Fit(small, p.label, maxRotated);
            const Extent e = Measure(small, shown);
            // Thins out labels that would overlap: with an ascent of 10 and slots of 4 pixels,
            // ceil(2.5) is 3, so points 0, 3, 6 and so on keep theirs.
            if (slot < e.ascent * 0.8 && i % static_cast<size_t>(std::ceil(e.ascent / slot)) != 0) continue;
            // The text runs upwards, so starting its own width below the gap makes each label end
            // just under the axis, whatever its length.
            Draw(im, small, ink, shown, cx + (e.ascent - e.descent) / 2, plotBottom + gap + e.width, 90);
        } else {
            const Extent e = Measure(small, p.label);
            Draw(im, small, ink, p.label, cx - e.width / 2, plotBottom + gap + e.ascent);
        }
    }

    // GIF holds at most 256 colours. Dithering is off, so flat areas stay free of speckles.
    gdImageTrueColorToPalette(im, 0, 256);
    int size = 0;
    void* data = gdImageGifPtr(im, &size);
    gdImageDestroy(im);
    if (!data) return {};
    // The buffer belongs to gd: its bytes are copied before gdFree releases it.
    std::string gif(static_cast<const char*>(data), static_cast<size_t>(size));
    gdFree(data);
    return gif;
}

}  // namespace

// C linkage keeps the symbol name plain for dlsym. ChartModel and std::string cross the library
// boundary, so both sides need the same struct layout and C++ library.
extern "C" __attribute__((visibility("default"))) void VantrelDrawChartGif(const ChartModel* model, int width,
                                                                           int height, std::string* gif) {
    *gif = DrawGif(*model, width, height);
}

// The program calls through this type: the entry must keep it.
[[maybe_unused]] static constexpr VantrelChartEntry kEntry = &VantrelDrawChartGif;
