// The README's words that describe something else must stay true to it: the table of report plug-ins
// and their options (read from the built modules, as the viewer reads them), the command that sets
// the sender of report mail, and the way to reports without a server (its commands and hit lines).
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "Notifier.h"
#include "PluginModule.h"
#include "ScopedEnv.h"
#include "SettingsStore.h"
#include "ShellTestUtil.h"
#include "Site.h"
#include "TestDirs.h"
#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

const std::string kReadme = std::string(VANTREL_SOURCE_DIR) + "/README.md";

struct PluginRow {
    std::string module, name;
    std::vector<std::string> options, ticked;
    bool operator==(const PluginRow&) const = default;
};

std::ostream& operator<<(std::ostream& out, const PluginRow& r) {
    out << r.module << " | " << r.name << " |";
    for (const std::string& o : r.options) out << " " << o << ";";
    out << " | ticked:";
    for (const std::string& o : r.ticked) out << " " << o << ";";
    return out;
}

// The texts in backquotes of a table cell, in order ("none" has none).
std::vector<std::string> Quoted(const std::string& cell) {
    std::vector<std::string> texts;
    for (size_t open = cell.find('`'); open != std::string::npos; open = cell.find('`', open)) {
        const size_t close = cell.find('`', open + 1);
        if (close == std::string::npos) break;
        texts.push_back(cell.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return texts;
}

// The rows of the README's plug-in table, found by its header line.
std::vector<PluginRow> ReadmeTable() {
    std::istringstream lines(ReadTextFile(kReadme));
    std::vector<PluginRow> rows;
    bool inTable = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inTable) {
            inTable = line.rfind("| module | `-plugin` name |", 0) == 0;
            continue;
        }
        if (line.empty() || line[0] != '|') break;
        if (line.rfind("|---", 0) == 0) continue;
        std::vector<std::string> cells;
        std::istringstream in(line.substr(1));
        for (std::string cell; std::getline(in, cell, '|');) cells.push_back(cell);
        if (cells.size() < 4) {
            ADD_FAILURE() << "short row: " << line;
            continue;
        }
        const auto module = Quoted(cells[0]), name = Quoted(cells[1]);
        rows.push_back({module.empty() ? "" : module[0], name.empty() ? "" : name[0], Quoted(cells[2]),
                        Quoted(cells[3])});
    }
    return rows;
}

// A module's row as the viewer shows it: items split at ";", a leading "*" ticks the box and is not
// shown, a "[group]" tag is cut off.
PluginRow RowOf(const fs::path& module) {
    PluginModule plugin(module.filename().string());
    PluginRow row{module.filename().string(), {}, {}, {}};
    if (!plugin.Complete()) {
        ADD_FAILURE() << module << ": " << dlerror();
        return row;
    }
    row.name = plugin.getPluginName();
    std::istringstream items(plugin.getOptions());
    for (std::string item; std::getline(items, item, ';');) {
        if (item.empty()) continue;
        const bool ticked = item[0] == '*';
        if (ticked) item.erase(0, 1);
        item = item.substr(0, item.find('['));
        row.options.push_back(item);
        if (ticked) row.ticked.push_back(item);
    }
    return row;
}

TEST(Readme, PluginTableListsEveryPluginWithItsOptions) {
    std::vector<fs::path> modules;
    for (const auto& e : fs::directory_iterator(fs::path(VANTREL_APP_DIR) / "Plugins"))
        if (e.path().extension() == ".so") modules.push_back(e.path());
    std::sort(modules.begin(), modules.end());  // the program's loading order
    ASSERT_FALSE(modules.empty());
    std::vector<PluginRow> expected;
    for (const fs::path& m : modules) expected.push_back(RowOf(m));
    EXPECT_EQ(ReadmeTable(), expected);
}

// The fenced blocks of a text that open with the fence given ("```sh"), in order.
std::vector<std::string> Blocks(const std::string& text, const std::string& fence) {
    std::istringstream lines(text);
    std::vector<std::string> blocks;
    bool inBlock = false;
    for (std::string line; std::getline(lines, line);) {
        if (!inBlock) {
            inBlock = line == fence;
            if (inBlock) blocks.emplace_back();
        } else if (line == "```") {
            inBlock = false;
        } else {
            blocks.back() += line + "\n";
        }
    }
    return blocks;
}

// The README's section under the heading given, up to the next heading of its level or above.
std::string Section(const std::string& heading) {
    const std::string text = ReadTextFile(kReadme);
    const size_t at = text.find("\n" + heading + "\n");
    if (at == std::string::npos) return "";
    const size_t end = text.find("\n## ", at + 1);
    return text.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// The first sh block of the README that sets MailSender.
std::string SenderCommand() {
    for (const std::string& block : Blocks(ReadTextFile(kReadme), "```sh"))
        if (block.find("MailSender=") != std::string::npos) return block;
    return "";
}

TEST(Readme, SenderCommandSetsMailSenderForTheProgram) {
    const std::string command = SenderCommand();
    ASSERT_NE(command.find("reports@example.org"), std::string::npos) << command;
    TempDir home, script;
    WriteTextFile(script / "set-sender.sh", command);
    const std::string ini =
        "[Other]\nRecent=owner@example.org\n\n[Settings]\nHelpUrl=http://help.example/\n"
        "MailSender=old@example.org\n\n";
    struct Case {
        const char* what;
        bool xdg;            // XDG_CONFIG_HOME set, else ~/.config
        std::string before;  // the settings file before, "" for none
    };
    const Case cases[] = {
        {"no settings file yet", true, ""},
        {"a sender set before, among other settings", true, ini},
        {"the default folder under HOME", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fs::remove_all(home.path());
        fs::create_directories(home.path());
        const std::string config = c.xdg ? home / "xdg" : home / ".config";
        ScopedEnv xdg("XDG_CONFIG_HOME", c.xdg ? config.c_str() : nullptr);
        ScopedEnv homeEnv("HOME", home.path().c_str());
        const std::string file = config + "/Kestrine/Trafalyx.ini";
        if (!c.before.empty()) {
            fs::create_directories(config + "/Kestrine");
            WriteTextFile(file, c.before);
        }
        // Twice: once more must change nothing. Under the umask of a private group per user the
        // folders it makes are private all the same.
        for (int run = 0; run < 2; ++run)
            ASSERT_EQ(std::system(("umask 002; sh '" + script / "set-sender.sh" + "'").c_str()), 0);
        CSettingsStore settings = CSettingsStore::AppSettings();
        ASSERT_EQ(settings.GetPath(), file);
        EXPECT_EQ(settings.GetString("Settings", "MailSender", ""), "reports@example.org");
        if (!c.before.empty()) {
            EXPECT_EQ(settings.GetString("Settings", "HelpUrl", ""), "http://help.example/");
            EXPECT_EQ(settings.GetString("Other", "Recent", ""), "owner@example.org");
        }
        struct stat st {};
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 0777, 0600u);
        if (c.before.empty())
            for (const std::string& made : {config, config + "/Kestrine"}) {
                ASSERT_EQ(stat(made.c_str(), &st), 0);
                EXPECT_EQ(st.st_mode & 0777, 0700u) << made;
            }
    }
}

// The README's way to reports without a server, run as it stands from a folder where build/ is this
// build: its commands on the sample profile print a report page of the sample; its command for a
// profile of one's own makes one, into which its example hit lines read as the local retrieval reads
// them, every line a hit; and a report of that profile shows their pages.
TEST(Readme, ReportsWithoutAServerAsTheReadmeTells) {
    const std::string section = Section("## Trying it without a site");
    ASSERT_FALSE(section.empty());
    std::vector<std::string> commands;
    for (const std::string& block : Blocks(section, "```sh")) {
        std::istringstream lines(block);
        for (std::string line; std::getline(lines, line);)
            if (line.rfind("build/", 0) == 0) commands.push_back(line);
    }
    const std::vector<std::string> hitBlocks = Blocks(section, "```text");
    ASSERT_EQ(hitBlocks.size(), 1u) << "the example hit lines";
    ASSERT_EQ(fs::path(VANTREL_APP_DIR), fs::path(VANTREL_BUILD_DIR) / "Vantrel");

    TempDir work, config;
    fs::create_directory_symlink(VANTREL_BUILD_DIR, work / "build");
    // Runs a line of the README in that folder, without a display: the report pages it printed.
    auto run = [&](const std::string& command) {
        const shelltest::RunResult r =
            shelltest::Run({"/bin/sh", "-c", "cd '" + work.path() + "' && " + command},
                           {"XDG_CONFIG_HOME=" + config.path()});
        EXPECT_EQ(r.code, 0) << command << "\n" << r.err;
        std::vector<fs::path> pages;
        std::istringstream out(r.out);
        for (std::string line; std::getline(out, line);) pages.push_back(line);
        return pages;
    };
    auto pageOf = [](const fs::path& page) {
        EXPECT_EQ(page.parent_path(), fs::path(VANTREL_APP_DIR) / "Reports");
        const std::string html = ReadTextFile(page);
        fs::remove(page);
        fs::remove(fs::path(page).replace_extension(".gif"));
        return html;
    };

    std::string ownProfile;
    size_t sampleReports = 0;
    for (const std::string& command : commands) {
        SCOPED_TRACE(command);
        const std::vector<fs::path> pages = run(command);
        if (command.find("Sample.kpv") != std::string::npos) {
            ASSERT_EQ(pages.size(), 1u);
            EXPECT_TRUE(fs::exists(fs::path(pages[0]).replace_extension(".gif"))) << "the chart";
            EXPECT_NE(pageOf(pages[0]).find("Sample"), std::string::npos);
            ++sampleReports;
        } else if (const size_t at = command.find("--profile "); at != std::string::npos) {
            std::istringstream rest(command.substr(at + 10));
            rest >> ownProfile;
        }
    }
    EXPECT_GE(sampleReports, 1u);
    ASSERT_FALSE(ownProfile.empty()) << "a command that makes a profile of one's own";

    // Shift+Alt on Retrieve Stats without the window: the chooser gives the file of the README's lines.
    const std::string log = work / "hits.txt";
    WriteTextFile(log, hitBlocks[0]);
    CSite site;
    std::string error;
    ASSERT_TRUE(site.LoadFromFile(work / ownProfile, error)) << error;
    EXPECT_TRUE(site.m_arrStats.empty());
    CRecordingNotifier boxes;
    {
        CScopedNotifier scope(&boxes);
        CSite::SetOpenFileChooser([&](const std::string&, std::string& path) {
            path = log;
            return TRUE;
        });
        EXPECT_TRUE(site.RetrieveStats(error, TRUE)) << error;
        CSite::SetOpenFileChooser(nullptr);
    }
    EXPECT_TRUE(boxes.boxes.empty()) << boxes.boxes.front().text;
    std::vector<std::string> pages;
    std::istringstream lines(hitBlocks[0]);
    for (std::string line; std::getline(lines, line);) {
        const size_t page = line.find('|', line.find('|') + 1) + 1;
        pages.push_back(line.substr(page, line.find('|', page) - page));
    }
    ASSERT_EQ(site.m_arrStats.size(), pages.size());
    ASSERT_TRUE(site.SaveToFile(work / ownProfile, &error)) << error;

    const std::vector<fs::path> report =
        run("build/Vantrel/vantrel -profile '" + ownProfile + "' -plugin 'Page Hits:'");
    ASSERT_EQ(report.size(), 1u);
    const std::string html = pageOf(report[0]);
    for (const std::string& page : pages) EXPECT_NE(html.find(page), std::string::npos) << page;
}

}  // namespace
