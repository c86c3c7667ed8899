#include <dlfcn.h>

#include <cstdio>
#include <mutex>

#include "ChartRenderer.h"
#include "Notifier.h"

std::string CChartRenderer::RenderGif(const ChartModel& model, int width, int height) {
    static std::once_flag once;
    static VantrelChartEntry entry = nullptr;
    std::call_once(once, [] {
        // Never closed: fontconfig and libgd keep caches for the next chart.
        void* module = dlopen(VANTREL_CHART_MODULE, RTLD_NOW | RTLD_LOCAL);
        if (module) entry = reinterpret_cast<VantrelChartEntry>(dlsym(module, VANTREL_CHART_ENTRY));
        if (!entry) {
            const char* why = dlerror();
            std::fprintf(stderr, "%s: charts cannot be drawn: %s\n", GetAppTitle().c_str(),
                         why ? why : VANTREL_CHART_MODULE);
        }
    });
    std::string gif;
    if (entry) entry(&model, width, height, &gif);
    return gif;
}
