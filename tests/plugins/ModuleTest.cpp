#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>

#include "PluginModule.h"

namespace fs = std::filesystem;

namespace {

std::set<std::string> DefinedDynamicSymbols(const std::string& path) {
    std::set<std::string> names;
    FILE* p = popen(("readelf --dyn-syms -W '" + path + "'").c_str(), "r");
    if (!p) return names;
    char line[1024];
    while (fgets(line, sizeof line, p)) {
        std::istringstream in(line);
        std::string num, value, size, type, bind, vis, ndx, name;
        if (!(in >> num >> value >> size >> type >> bind >> vis >> ndx >> name)) continue;
        if (num.empty() || num.back() != ':' || ndx == "UND" || ndx == "Ndx") continue;
        names.insert(name.substr(0, name.find('@')));
    }
    pclose(p);
    return names;
}

std::vector<fs::path> BuiltModules() {
    std::vector<fs::path> modules;
    for (const auto& e : fs::directory_iterator(fs::path(VANTREL_APP_DIR) / "Plugins"))
        if (e.path().extension() == ".so") modules.push_back(e.path());
    return modules;
}

TEST(PluginModules, ExportOnlyTheEntryPoints) {
    const std::set<std::string> allowed = {"GetPluginName", "GetOptions", "GetSize", "Preparer",
                                           "SetProgressWnd"};
    const auto modules = BuiltModules();
    ASSERT_FALSE(modules.empty());
    for (const fs::path& m : modules) {
        EXPECT_EQ(m.filename().string().rfind("KPV", 0), 0u) << m;
        const auto names = DefinedDynamicSymbols(m.string());
        EXPECT_TRUE(names.count("Preparer")) << m;
        for (const std::string& n : names) EXPECT_TRUE(allowed.count(n)) << m << " exports " << n;
    }
}

TEST(PluginModules, LoadStandaloneWithTheRequiredEntryPoints) {
    for (const fs::path& m : BuiltModules()) {
        PluginModule module(m.filename().string());
        ASSERT_TRUE(module.Complete()) << m << ": " << (module.handle ? "" : dlerror());
        EXPECT_NE(module.getPluginName()[0], '\0');
    }
}

}  // namespace
