/*
 * Puts a fixed sequence of settings on the host's chart: preamble first, then row count, axes and
 * title, then one call per point. Each function leaves a null chart alone, so callers need no
 * check.
 */
#include "ChartFill.h"

namespace kpv {

void ChartPreamble(CFlpGrf* chart, bool withHitsLabel) {
    if (!chart) return;
    chart->SetProp55(0);
    chart->SetProp47(0xFFFFFF);
    chart->SetBackColor(0xC0C0C0);
    chart->SetProp04(1);
    if (withHitsLabel) chart->SetProp1D("HITS");
    chart->SetProp0A(1);
}

void ChartRowCount(CFlpGrf* chart, int rows) {
    // The count is narrowed to 16 bits, so rows has to stay within 32767.
    if (chart) chart->SetProp34(static_cast<int16_t>(rows));
}

void ChartLayoutAfterRows(CFlpGrf* chart, const std::string& title, bool greyBackground) {
    if (!chart) return;
    chart->SetProp21(0);
    chart->SetProp22(0);
    chart->SetProp21(1);
    chart->SetProp22(1);
    chart->SetProp31(3);
    chart->SetProp50(title.c_str());
    if (greyBackground) chart->SetBackColor(0xCCCCCC);
}

void ChartLayout(CFlpGrf* chart, int rows, const std::string& title, bool greyBackground) {
    ChartRowCount(chart, rows);
    ChartLayoutAfterRows(chart, title, greyBackground);
}

void ChartPoint(CFlpGrf* chart, int k, const std::string& label, int count) {
    if (!chart) return;
    chart->SetCellData(k, 0, label.c_str());
    chart->SetCellData(k, 1, static_cast<int32_t>(count));
    // Cells count points from 1, this setting from 0: point 1 puts 0 here.
    chart->SetProp21(static_cast<int16_t>(k - 1));
    chart->SetProp8A(1);
    chart->SetProp30(0);
    chart->SetProp23(0x400000);
}

}  // namespace kpv
