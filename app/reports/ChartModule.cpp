#include <dlfcn.h>

#include <cstdio>
#include <mutex>

#include "ChartRenderer.h"
#include "Notifier.h"

namespace {

// Never closed: fontconfig and libgd keep caches for the next chart.
void* ChartModule() {
    static std::once_flag once;
    static void* module = nullptr;
    std::call_once(once, [] {
        module = dlopen(VANTREL_CHART_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (!module || !dlsym(module, VANTREL_CHART_ENTRY)) {
            const char* why = dlerror();
            std::fprintf(stderr, "%s: charts cannot be drawn: %s\n", GetAppTitle().c_str(),
                         why ? why : VANTREL_CHART_MODULE);
            module = nullptr;
        }
    });
    return module;
}

}  // namespace

std::string CChartRenderer::RenderGif(const ChartModel& model, int width, int height) {
    std::string gif;
    if (void* module = ChartModule())
        reinterpret_cast<VantrelChartEntry>(dlsym(module, VANTREL_CHART_ENTRY))(&model, width, height, &gif);
    return gif;
}

void CChartRenderer::Warm() {
    if (void* module = ChartModule())
        if (auto warm = reinterpret_cast<VantrelChartWarm>(dlsym(module, VANTREL_CHART_WARM))) warm();
}
