#include "GuiModule.h"

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include "Notifier.h"
#include "QdxUtility.h"

int RunGuiModule(int argc, char** argv, const CAppCommandLineInfo& info) {
    const std::string path = std::string(CQdxUtility::GetAppDir()) + "/" VANTREL_GUI_MODULE;
    // Bound at once, so that a module that does not fit this executable fails here and not mid-run.
    void* module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    VantrelGuiEntry entry = nullptr;
    if (module) entry = reinterpret_cast<VantrelGuiEntry>(dlsym(module, VANTREL_GUI_ENTRY));
    if (!entry) {
        const char* why = dlerror();
        std::fprintf(stderr, "%s: the windows of the program cannot be loaded: %s\n", GetAppTitle().c_str(),
                     why ? why : path.c_str());
        return 1;
    }
    // The module stays loaded until the process ends: Qt's exit handlers run from it.
    return entry(argc, argv, &info);
}
