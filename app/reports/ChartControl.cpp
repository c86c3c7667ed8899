/*
 * Holds a chart's settings and its table of cells, and turns them into a GIF on request.
 * SetProperty and PutCellData copy incoming VARIANTs into ChartValue objects; RenderGif later
 * gathers these into a ChartModel for CChartRenderer, and ExportImage writes the result to a file.
 * Invoke offers the export to callers that pass packed arguments. Create has to come first: before
 * it and after Destroy, setters ignore their input and exports fail.
 */
#include "ChartControl.h"

#include <cstdio>
#include <cstdlib>

#include "AtomicFile.h"
#include "ChartRenderer.h"

// Short, long and boolean values share lVal, with vt remembering which it was. Text is copied, so
// the caller's string may go away afterwards. A type not listed here is stored as empty.
ChartValue ChartValue::From(const VARIANT* v) {
    ChartValue r;
    if (!v) return r;
    r.vt = v->vt;
    switch (v->vt) {
        case VT_I2:
            r.lVal = v->iVal;
            break;
        case VT_I4:
            r.lVal = v->lVal;
            break;
        case VT_BOOL:
            r.lVal = v->boolVal ? 1 : 0;
            break;
        case VT_R8:
            r.dblVal = v->dblVal;
            break;
        case VT_BSTR:
            r.strVal = v->bstrVal ? v->bstrVal : "";
            break;
        default:
            r.vt = VT_EMPTY;
    }
    return r;
}

VARIANT ChartValue::ToVariant() const {
    VARIANT v{};
    v.vt = vt;
    switch (vt) {
        case VT_I2:
            v.iVal = static_cast<int16_t>(lVal);
            break;
        case VT_I4:
            v.lVal = lVal;
            break;
        case VT_BOOL:
            v.boolVal = lVal;
            break;
        case VT_R8:
            v.dblVal = dblVal;
            break;
        case VT_BSTR:
            // The variant borrows this object's text: the pointer holds only as long as the
            // ChartValue lives and its text is unchanged.
            v.bstrVal = strVal.c_str();
            break;
        default:
            break;
    }
    return v;
}

// Fractions are cut towards zero, so 2.9 gives 2. Text is read up to the first character that is
// not part of a number: "12px" gives 12, and text without digits gives 0.
int32_t ChartValue::AsInt() const {
    switch (vt) {
        case VT_R8:
            return static_cast<int32_t>(dblVal);
        case VT_BSTR:
            return static_cast<int32_t>(std::strtol(strVal.c_str(), nullptr, 10));
        default:
            return lVal;
    }
}

double ChartValue::AsDouble() const {
    switch (vt) {
        case VT_R8:
            return dblVal;
        case VT_BSTR:
            return std::strtod(strVal.c_str(), nullptr);
        default:
            return lVal;
    }
}

std::string ChartValue::AsText() const {
    switch (vt) {
        case VT_EMPTY:
            return {};
        case VT_BSTR:
            return strVal;
        case VT_R8: {
            char buf[32];
            // Keeps six significant digits, so 0.5 becomes "0.5" but 1234567 becomes
            // "1.23457e+06".
            std::snprintf(buf, sizeof buf, "%g", dblVal);
            return buf;
        }
        default:
            return std::to_string(lVal);
    }
}

namespace {
// SetProperty drops any id that is not listed here without a word, so a new property must be added
// to this list as well.
bool IsKnown(int32_t dispid) {
    switch (dispid) {
        case CChartControl::PROP_STYLE:
        case CChartControl::PROP_LEGEND:
        case CChartControl::PROP_VALUE_CAPTION:
        case CChartControl::PROP_CURRENT_POINT:
        case CChartControl::PROP_SERIES_FLAG:
        case CChartControl::PROP_POINT_COLOR:
        case CChartControl::PROP_POINT_PATTERN:
        case CChartControl::PROP_CHART_KIND:
        case CChartControl::PROP_ROW_COUNT:
        case CChartControl::PROP_FONT_SIZE_READ:
        case CChartControl::PROP_TITLE_FONT:
        case CChartControl::PROP_PLOT_COLOR:
        case CChartControl::PROP_TITLE:
        case CChartControl::PROP_FONT_SIZE:
        case CChartControl::PROP_BORDER:
        case CChartControl::PROP_POINT_VISIBLE:
        case CFlpGrf::DISPID_BACKCOLOR:
            return true;
        default:
            return false;
    }
}
}  // namespace

BOOL CChartControl::Create(int width, int height) {
    m_props.clear();
    m_cells.clear();
    m_pointColors.clear();
    m_nWidth = std::max(0, width);
    m_nHeight = std::max(0, height);
    m_bCreated = true;
    // SetProperty refuses this id, so the value is put in directly. Reading it gives a short 16
    // whatever PROP_FONT_SIZE is set to.
    m_props[PROP_FONT_SIZE_READ] = ChartValue::From(nullptr);
    m_props[PROP_FONT_SIZE_READ].vt = VT_I2;
    m_props[PROP_FONT_SIZE_READ].lVal = 16;
    return TRUE;
}

void CChartControl::Destroy() {
    m_bCreated = false;
    m_props.clear();
    m_cells.clear();
    m_pointColors.clear();
    m_nWidth = m_nHeight = 0;
}

void CChartControl::SetProperty(int32_t dispid, const VARIANT* value) {
    if (!m_bCreated || !IsKnown(dispid) || dispid == PROP_FONT_SIZE_READ) return;
    ChartValue v = ChartValue::From(value);
    if (dispid == PROP_POINT_COLOR) {
        auto cur = m_props.find(PROP_CURRENT_POINT);
        const int32_t point = cur == m_props.end() ? 0 : cur->second.AsInt();
        // Points count from 0 but rows from 1, as row 0 is not drawn: with current point 2 the
        // colour goes to row 3. The current point must therefore be set before the colour.
        m_pointColors[point + 1] = static_cast<uint32_t>(v.AsInt()) & 0xFFFFFF;
    }
    m_props[dispid] = std::move(v);
}

// The output is emptied first, so a failed read leaves an empty variant. Returned text points into
// the stored property and must be copied before that property is set again or the chart is
// destroyed.
int CChartControl::GetProperty(int32_t dispid, VARIANT* value) {
    if (value) *value = VARIANT{};
    const ChartValue* v = m_bCreated ? FindProperty(dispid) : nullptr;
    if (!v) return FALSE;
    if (value) *value = v->ToVariant();
    return TRUE;
}

const ChartValue* CChartControl::FindProperty(int32_t dispid) const {
    auto it = m_props.find(dispid);
    return it == m_props.end() ? nullptr : &it->second;
}

void CChartControl::PutCellData(int32_t row, int32_t column, const VARIANT* value) {
    if (!m_bCreated || row < 0 || column < 0) return;
    m_cells[{row, column}] = ChartValue::From(value);
}

// The return value says whether the call was understood, not whether the export worked; that is
// reported as a boolean in result.
int CChartControl::Invoke(int32_t dispid, const VARIANT* args, int32_t argCount, VARIANT* result) {
    if (result) *result = VARIANT{};
    if (dispid != DISPID_EXPORTIMAGE || !args || argCount < 3) return FALSE;
    const ChartValue path = ChartValue::From(&args[0]);
    const BOOL ok = path.vt == VT_BSTR && ExportImage(path.strVal, ChartValue::From(&args[1]).AsInt(),
                                                      ChartValue::From(&args[2]).AsInt());
    if (result) {
        result->vt = VT_BOOL;
        result->boolVal = ok;
    }
    return TRUE;
}

void CChartControl::GetClientSize(int32_t* width, int32_t* height) {
    if (width) *width = m_nWidth;
    if (height) *height = m_nHeight;
}

void CChartControl::SetWindowSize(int32_t width, int32_t height) {
    if (!m_bCreated) return;
    m_nWidth = std::max(0, width);
    m_nHeight = std::max(0, height);
}

std::string CChartControl::RenderGif(int width, int height) const {
    ChartModel model;
    if (const ChartValue* title = FindProperty(PROP_TITLE)) {
        const std::string t = title->AsText();
        const size_t semi = t.find(';');
        // Only the first semicolon splits: "A; B" gives "A" and "B". Without one, npos makes
        // substr take the whole title.
        model.titleLine1 = t.substr(0, semi);
        if (semi != std::string::npos) model.titleLine2 = t.substr(semi + 1);
        // Titles written as "%s; Provider Data" keep their blank after the ";" only in the data.
        while (!model.titleLine2.empty() && model.titleLine2.front() == ' ') model.titleLine2.erase(0, 1);
    }
    if (const ChartValue* caption = FindProperty(PROP_VALUE_CAPTION)) model.valueCaption = caption->AsText();
    if (const ChartValue* back = FindProperty(DISPID_BACKCOLOR))
        model.backColor = static_cast<uint32_t>(back->AsInt()) & 0xFFFFFF;
    if (const ChartValue* plot = FindProperty(PROP_PLOT_COLOR))
        model.plotColor = static_cast<uint32_t>(plot->AsInt()) & 0xFFFFFF;
    if (const ChartValue* font = FindProperty(PROP_TITLE_FONT))
        CChartRenderer::ParseFontSpec(font->AsText(), model);

    // Rows 1..row count that hold data, in row order; without a row count every row with data.
    int32_t rowLimit = INT32_MAX;
    if (const ChartValue* rows = FindProperty(PROP_ROW_COUNT)) rowLimit = rows->AsInt();
    int32_t currentRow = -1;
    for (const auto& [key, value] : m_cells) {
        const auto [row, column] = key;
        if (row < 1 || row > rowLimit) continue;
        // A new point starts whenever the row changes, which relies on m_cells delivering all
        // cells of a row together.
        if (row != currentRow) {
            model.points.emplace_back();
            currentRow = row;
            auto color = m_pointColors.find(row);
            if (color != m_pointColors.end()) {
                model.points.back().color = color->second;
                model.points.back().hasColor = true;
            }
        }
        ChartPoint& p = model.points.back();
        if (column == 0) {
            p.label = value.AsText();
        } else {
            // Column 0 is the label, so column 3 lands in values[2]. Columns skipped before it are
            // filled with 0.
            if (p.values.size() < static_cast<size_t>(column)) p.values.resize(column, 0.0);
            p.values[column - 1] = value.AsDouble();
        }
    }
    return CChartRenderer::RenderGif(model, width, height);
}

BOOL CChartControl::ExportImage(const std::string& path, int width, int height) {
    if (!m_bCreated || path.empty() || width <= 0 || height <= 0) return FALSE;
    const std::string gif = RenderGif(width, height);
    // An empty result counts as failure and returns before the file at path is touched.
    if (gif.empty()) return FALSE;
    return WriteFileAtomic(path, gif) ? TRUE : FALSE;
}
