#include <dlfcn.h>

#include <cstdio>
#include <mutex>
#include <string>

#include "ChartRenderer.h"
#include "Notifier.h"
#include "QdxUtility.h"

// The module by its whole path, from the folder libqdx.so was loaded from. A bare name would be looked
// up on the run path of the object that calls dlopen, and an interposed dlopen (the shared runtime of a
// sanitizer, a profiler) is a library whose run path is not the program's.
static std::string ChartModulePath() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&CQdxUtility::GetAppDir), &info) && info.dli_fname) {
        const std::string qdx = info.dli_fname;
        const size_t slash = qdx.rfind('/');
        if (slash != std::string::npos) return qdx.substr(0, slash + 1) + VANTREL_CHART_MODULE;
    }
    return VANTREL_CHART_MODULE;
}

std::string CChartRenderer::RenderGif(const ChartModel& model, int width, int height) {
    static std::once_flag once;
    static VantrelChartEntry entry = nullptr;
    std::call_once(once, [] {
        // Never closed: fontconfig and libgd keep caches for the next chart.
        const std::string path = ChartModulePath();
        void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module) entry = reinterpret_cast<VantrelChartEntry>(dlsym(module, VANTREL_CHART_ENTRY));
        if (!entry) {
            const char* why = dlerror();
            std::fprintf(stderr, "%s: charts cannot be drawn: %s\n", GetAppTitle().c_str(),
                         why ? why : path.c_str());
        }
    });
    std::string gif;
    if (entry) entry(&model, width, height, &gif);
    return gif;
}
