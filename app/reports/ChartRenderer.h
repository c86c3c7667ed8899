#pragma once
// Draws a bar chart with libgd and encodes it as GIF. Fonts come through fontconfig; the Windows
// faces the plug-ins name map to the metric-compatible Liberation fonts. The drawing itself lives in
// libvantrel_chart.so, opened on the first chart.
#include <cstdint>
#include <string>
#include <vector>

struct ChartPoint {
    std::string label;
    std::vector<double> values;  // one per series (value columns 1..)
    uint32_t color = 0;          // COLORREF 0x00BBGGRR; 0 keeps the series palette
    bool hasColor = false;
};

struct ChartModel {
    std::string titleLine1;  // first part of the title (the site name)
    std::string titleLine2;
    std::string valueCaption;
    uint32_t backColor = 0xFFFFFF;  // COLORREF
    uint32_t plotColor = 0xFFFFFF;
    std::string titleFace = "Liberation Sans";
    double titlePoints = 12;
    bool titleBold = false;
    bool titleItalic = false;
    std::vector<ChartPoint> points;
};

// File name of the drawing module (beside libqdx.so, in the application folder) and its entry.
#define VANTREL_CHART_MODULE "libvantrel_chart.so"
#define VANTREL_CHART_ENTRY "VantrelDrawChartGif"
extern "C" {
typedef void (*VantrelChartEntry)(const ChartModel* model, int width, int height, std::string* gif);
}

class CChartRenderer {
public:
    // GIF bytes of exactly width x height pixels; empty when the picture cannot be made (also when the
    // drawing module cannot be opened, which is said once on standard error).
    static std::string RenderGif(const ChartModel& model, int width, int height);
    // A Windows face name as the Liberation family that stands in for it.
    static std::string MapFace(const std::string& face);
    // Parses "Face,size,style" (style letters B, I, N).
    static void ParseFontSpec(const std::string& fontText, ChartModel& model);
    // Text as gd's FreeType path wants it: UTF-8 by the one rule of Utf8Text.h, control characters as
    // blanks, "&" written so that gd does not decode character references.
    static std::string ToDrawableText(const std::string& text);
};
