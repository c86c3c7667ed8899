#pragma once
// Every report plug-in of the program's Plugins folder, in loading order; the index names a plug-in
// throughout a run.
#include <memory>
#include <string>
#include <vector>

#include "QdxTypes.h"
#include "ReportPlugin.h"

class CPluginArray {
public:
    CPluginArray() = default;
    // Deletes the wrappers; the modules stay loaded.
    ~CPluginArray() = default;
    CPluginArray(const CPluginArray&) = delete;
    CPluginArray& operator=(const CPluginArray&) = delete;

    int GetSize() const { return static_cast<int>(m_plugins.size()); }
    CReportPlugin* GetAt(int index) const;
    CReportPlugin* operator[](int index) const { return GetAt(index); }
    void Add(std::unique_ptr<CReportPlugin> plugin) { m_plugins.push_back(std::move(plugin)); }

    // Index of the first plug-in whose display name equals name, letter case ignored; -1 if none.
    int FindByName(const std::string& name) const;

    // Loads every "*.so" of the folder, sorted by file name, by absolute path; files that resolve
    // outside the folder are not loaded. Each module that fails is reported with
    // "Error loading plugin: %s" and skipped. TRUE when at least one plug-in loaded.
    BOOL LoadPlugins(const std::string& pluginDir);
    // The program's own Plugins folder (beside the executable).
    BOOL LoadPlugins();

private:
    std::vector<std::unique_ptr<CReportPlugin>> m_plugins;
};

// The two report page templates, read whole from the Plugins folder of the application folder.
class CReportTemplates {
public:
    std::string m_strTemplate;         // Plugins/template.html
    std::string m_strNoGraphTemplate;  // Plugins/nographtemplate.html

    // TRUE when both were read (an empty file counts as read).
    BOOL LoadTemplates(const std::string& appDir);
    // From the program's own folder.
    BOOL LoadTemplates();
};
