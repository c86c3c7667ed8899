// One-off tool: draws the header picture of report pages and report mail (trafalyxheader.gif) in the
// program's palette. The result is kept in data/; rerun after changing the design:
//   cmake --build build --target vantrel_draw_header && build/tools/vantrel_draw_header
//   data/trafalyxheader.gif
#include <gd.h>

#include <cstdio>
#include <string>

namespace {

constexpr int kWidth = 720, kHeight = 84;
constexpr int kScale = 4;                         // drawn large, then resampled down for smooth edges
constexpr int kOutWidth = 980, kOutHeight = 114;  // the width of a report page

int Rgb(int r, int g, int b) {
    return gdTrueColor(r, g, b);
}

int Mix(int a, int b, double t) {
    auto ch = [&](int shift) {
        const int x = (a >> shift) & 0xFF, y = (b >> shift) & 0xFF;
        return static_cast<int>(x + (y - x) * t);
    };
    return gdTrueColor(ch(16), ch(8), ch(0));
}

void RoundedRect(gdImagePtr im, int x1, int y1, int x2, int y2, int r, int color) {
    gdImageFilledRectangle(im, x1 + r, y1, x2 - r, y2, color);
    gdImageFilledRectangle(im, x1, y1 + r, x2, y2 - r, color);
    gdImageFilledEllipse(im, x1 + r, y1 + r, 2 * r, 2 * r, color);
    gdImageFilledEllipse(im, x2 - r, y1 + r, 2 * r, 2 * r, color);
    gdImageFilledEllipse(im, x1 + r, y2 - r, 2 * r, 2 * r, color);
    gdImageFilledEllipse(im, x2 - r, y2 - r, 2 * r, 2 * r, color);
}

void Text(gdImagePtr im, const char* font, double points, int color, int x, int y, const char* text) {
    int br[8];
    if (char* err =
            gdImageStringFT(im, br, color, const_cast<char*>(font), points, 0, x, y, const_cast<char*>(text)))
        std::fprintf(stderr, "text: %s\n", err);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output.gif>\n", argv[0]);
        return 2;
    }
    gdFTUseFontConfig(1);
    const int W = kWidth * kScale, H = kHeight * kScale, s = kScale;
    gdImagePtr big = gdImageCreateTrueColor(W, H);
    gdImageAlphaBlending(big, 1);

    // Navy band with a gentle diagonal light, a teal rule at the bottom.
    const int navyDeep = Rgb(0x0b, 0x1a, 0x31), navy = Rgb(0x14, 0x2b, 0x4c),
              navyLight = Rgb(0x1f, 0x3f, 0x6b);
    for (int x = 0; x < W; ++x) {
        const double t = static_cast<double>(x) / W;
        const int c = t < 0.6 ? Mix(navyDeep, navy, t / 0.6) : Mix(navy, navyLight, (t - 0.6) / 0.4);
        gdImageLine(big, x, 0, x, H - 1, c);
    }
    const int teal = Rgb(0x0f, 0x9d, 0x8f), tealLight = Rgb(0x2d, 0xd4, 0xbf), amber = Rgb(0xf5, 0xa5, 0x24);
    gdImageFilledRectangle(big, 0, H - 4 * s, W - 1, H - 1, teal);

    // Mark: rounded tile with three rising bars and a trend dot.
    const int tx = 22 * s, ty = 16 * s, ts = 48 * s;
    RoundedRect(big, tx, ty, tx + ts, ty + ts, 11 * s, Rgb(0xff, 0xff, 0xff));
    const int base = ty + ts - 10 * s;
    const int bw = 8 * s;
    RoundedRect(big, tx + 9 * s, base - 12 * s, tx + 9 * s + bw, base, 2 * s, teal);
    RoundedRect(big, tx + 20 * s, base - 20 * s, tx + 20 * s + bw, base, 2 * s, tealLight);
    RoundedRect(big, tx + 31 * s, base - 28 * s, tx + 31 * s + bw, base, 2 * s, navy);
    gdImageFilledEllipse(big, tx + 35 * s, ty + 8 * s, 7 * s, 7 * s, amber);

    // Word mark and tag line.
    Text(big, "Liberation Sans:bold", 24 * s, Rgb(0xff, 0xff, 0xff), 86 * s, 44 * s, "Trafalyx");
    Text(big, "Liberation Sans", 10.5 * s, Rgb(0xb9, 0xe9, 0xe2), 87 * s, 64 * s,
         "Web site statistics report");

    // Right side: a faint skyline of bars, the product's motif.
    const int faint = Mix(navy, tealLight, 0.16);
    const int heights[] = {18, 26, 22, 34, 30, 42, 38, 50, 46, 58};
    for (int i = 0; i < 10; ++i) {
        const int x = W - (30 + (10 - i) * 18) * s;
        RoundedRect(big, x, H - 4 * s - heights[i] * s, x + 11 * s, H - 4 * s + 2 * s, 2 * s, faint);
    }

    gdImagePtr im = gdImageCreateTrueColor(kOutWidth, kOutHeight);
    gdImageCopyResampled(im, big, 0, 0, 0, 0, kOutWidth, kOutHeight, W, H);
    gdImageDestroy(big);
    gdImageTrueColorToPalette(im, 1, 256);
    FILE* f = std::fopen(argv[1], "wb");
    if (!f) {
        std::perror(argv[1]);
        return 1;
    }
    gdImageGif(im, f);
    const bool ok = std::fclose(f) == 0;
    gdImageDestroy(im);
    return ok ? 0 : 1;
}
