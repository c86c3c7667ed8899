#pragma once
// The chart control of report pages: keeps every property and data cell the plug-ins and the host put
// (by dispatch id), lets a plug-in resize its window, and on method 169 writes the chart as a GIF.
#include <cstdint>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "PluginApi.h"
#include "QdxTypes.h"

// A variant that owns its text.
struct ChartValue {
    uint16_t vt = VT_EMPTY;
    int32_t lVal = 0;
    double dblVal = 0;
    std::string strVal;

    static ChartValue From(const VARIANT* v);
    VARIANT ToVariant() const;  // borrows strVal
    int32_t AsInt() const;
    double AsDouble() const;
    std::string AsText() const;
    bool IsEmpty() const { return vt == VT_EMPTY; }
};

class CChartControl : public CFlpGrf {
public:
    // Dispatch ids the control knows; everything else is ignored.
    enum : int32_t {
        PROP_STYLE = 4,           // 1, 0
        PROP_LEGEND = 10,         // TRUE
        PROP_VALUE_CAPTION = 29,  // "HITS"
        PROP_CURRENT_POINT = 33,  // point k-1 for the per-point properties below
        PROP_SERIES_FLAG = 34,
        PROP_POINT_COLOR = 35,  // COLORREF of the current point
        PROP_POINT_PATTERN = 48,
        PROP_CHART_KIND = 49,  // 3
        PROP_ROW_COUNT = 52,
        PROP_FONT_SIZE_READ = 56,  // read by the host, copied into 83
        PROP_TITLE_FONT = 58,      // "Times New Roman,16,N"
        PROP_PLOT_COLOR = 71,      // COLORREF of the plot area
        PROP_TITLE = 80,           // "site;title"
        PROP_FONT_SIZE = 83,
        PROP_BORDER = 85,
        PROP_POINT_VISIBLE = 138,
    };

    CChartControl() = default;
    CChartControl(const CChartControl&) = delete;
    CChartControl& operator=(const CChartControl&) = delete;
    virtual ~CChartControl() = default;

    // The hidden window of the given size in pixels; clears earlier content.
    BOOL Create(int width, int height);
    BOOL IsCreated() const { return m_bCreated; }
    void Destroy();

    // CFlpGrf
    void SetProperty(int32_t dispid, const VARIANT* value) override;
    int GetProperty(int32_t dispid, VARIANT* value) override;
    void PutCellData(int32_t row, int32_t column, const VARIANT* value) override;
    int Invoke(int32_t dispid, const VARIANT* args, int32_t argCount, VARIANT* result) override;
    void GetClientSize(int32_t* width, int32_t* height) override;
    void SetWindowSize(int32_t width, int32_t height) override;

    using CFlpGrf::ExportImage;
    // Method 169: the chart as a GIF of exactly width x height pixels, written atomically. FALSE when
    // the control does not exist, a side is not positive or too large, or the file cannot be written.
    BOOL ExportImage(const std::string& path, int width, int height);
    // The GIF bytes; empty on failure.
    std::string RenderGif(int width, int height) const;

    const ChartValue* FindProperty(int32_t dispid) const;
    const std::map<std::pair<int32_t, int32_t>, ChartValue>& GetCells() const { return m_cells; }
    // Colours put per point, by row (point k is row k).
    const std::map<int32_t, uint32_t>& GetPointColors() const { return m_pointColors; }

private:
    bool m_bCreated = false;
    int m_nWidth = 0;
    int m_nHeight = 0;
    std::unordered_map<int32_t, ChartValue> m_props;
    std::map<std::pair<int32_t, int32_t>, ChartValue> m_cells;
    std::map<int32_t, uint32_t> m_pointColors;
};
