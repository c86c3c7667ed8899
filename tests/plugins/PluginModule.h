/*
 * Opens a plug-in's shared library with dlopen, looks up its entry points by name and runs its
 * report through them. The constructor does all the loading, the destructor closes the library,
 * and Run may be called only once Complete() is true. Copying is disabled because two owners would
 * close one handle twice.
 */
#pragma once
// Loads a built plug-in module the way the host does, for tests.
#include <dlfcn.h>

#include <string>

#include "PluginApi.h"

struct PluginModule {
    void* handle = nullptr;
    PFN_GETPLUGINNAME getPluginName = nullptr;
    PFN_GETOPTIONS getOptions = nullptr;
    PFN_GETSIZE getSize = nullptr;
    PFN_PREPARER preparer = nullptr;
    PFN_SETPROGRESSWND setProgressWnd = nullptr;

    explicit PluginModule(const std::string& name) {
        const std::string path = std::string(VANTREL_APP_DIR) + "/Plugins/" + name;
        handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
        // After a failed load every pointer stays null, so Complete() returns false instead of the
        // constructor throwing.
        if (!handle) return;
        getPluginName = reinterpret_cast<PFN_GETPLUGINNAME>(dlsym(handle, "GetPluginName"));
        getOptions = reinterpret_cast<PFN_GETOPTIONS>(dlsym(handle, "GetOptions"));
        getSize = reinterpret_cast<PFN_GETSIZE>(dlsym(handle, "GetSize"));
        preparer = reinterpret_cast<PFN_PREPARER>(dlsym(handle, "Preparer"));
        setProgressWnd = reinterpret_cast<PFN_SETPROGRESSWND>(dlsym(handle, "SetProgressWnd"));
    }
    ~PluginModule() {
        if (handle) dlclose(handle);
    }
    PluginModule(const PluginModule&) = delete;
    PluginModule& operator=(const PluginModule&) = delete;
    // setProgressWnd is not required here, so check it separately before calling it.
    bool Complete() const { return handle && getPluginName && getOptions && getSize && preparer; }

    // Runs a report; the result text is taken over and freed as the host does.
    int Run(CFlpGrf* chart, const char** lines, const char* options, std::string& text,
            const char* site = "Shop") {
        HGLOBAL out = nullptr;
        // The third field is the day of the week: Wednesday, 20 October 2004, from 00:00:00 to
        // 23:59:59.
        SYSTEMTIME from{2004, 10, 3, 20, 0, 0, 0, 0}, to{2004, 10, 3, 20, 23, 59, 59, 0};
        const int result = preparer(chart, &out, site, lines, options, &from, &to);
        // The text is copied before the buffer is freed; a null buffer gives an empty string.
        text = out ? static_cast<const char*>(out) : "";
        free(out);
        return result;
    }
};
