// The fixed recipe by which the report plug-ins fill the host's chart: preamble, layout, points.
// Labels are plain text (never HTML-escaped). A null chart is skipped.
#pragma once

#include <string>
#include <string_view>

#include "PluginApi.h"

namespace kpv {

// Preamble. withHitsLabel = false leaves out the "HITS" label (the basic statistics put it later).
void ChartPreamble(CFlpGrf* chart, bool withHitsLabel = true);
// Layout from the axis settings on; the row count is put separately (ChartRowCount).
void ChartLayoutAfterRows(CFlpGrf* chart, const std::string& title, bool greyBackground);
void ChartRowCount(CFlpGrf* chart, int rows);
// Full layout: row count, axes, title and (three modules) the grey background.
void ChartLayout(CFlpGrf* chart, int rows, const std::string& title, bool greyBackground = false);
// Point k (1-based): label in column 0, count in column 1, then the point's series settings.
void ChartPoint(CFlpGrf* chart, int k, const std::string& label, int count);

}  // namespace kpv
