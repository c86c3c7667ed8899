/*
 * Tests the INI-style settings store: values kept by section and name, the input it refuses, where
 * its files live, and what it does when a file cannot be read. Most checks go through a store on a
 * file in a temporary folder, while the path test changes the environment and asks the ready-made
 * stores for their paths.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "AtomicFile.h"
#include "SettingsStore.h"
#include "TestDirs.h"

TEST(SettingsStore, SetGetDeleteAcrossSections) {
    TempDir dir;
    CSettingsStore store(dir / "Kestrine/Trafalyx.ini");
    std::string v;
    EXPECT_FALSE(store.ReadString("Settings", "Email", v));
    ASSERT_TRUE(store.SetString("Settings", "Email", "a@example.com;b@example.com"));
    ASSERT_TRUE(store.SetInt("Settings", "Count", -7));
    // The value itself holds an equals sign, so only the first one on a line may separate name
    // from value.
    ASSERT_TRUE(store.SetString("History", "Email0", "x=y"));
    ASSERT_TRUE(store.SetString("Settings", "Email", "c@example.com"));

    EXPECT_EQ(store.GetString("Settings", "Email", ""), "c@example.com");
    EXPECT_EQ(store.GetInt("Settings", "Count", 0), -7);
    EXPECT_EQ(store.GetString("History", "Email0", ""), "x=y");
    // Setting Email twice replaced its value, so the name is listed once and keeps its place
    // before Count.
    EXPECT_EQ(store.GetValueNames("Settings"), (std::vector<std::string>{"Email", "Count"}));

    EXPECT_TRUE(store.DeleteValue("Settings", "Email"));
    EXPECT_FALSE(store.ReadString("Settings", "Email", v));
    EXPECT_EQ(store.GetInt("Settings", "Count", 0), -7);
    EXPECT_TRUE(store.DeleteSection("History"));
    EXPECT_TRUE(store.GetValueNames("History").empty());
}

TEST(SettingsStore, RefusesMultiLineValuesAndReadsBadNumbersAsAbsent) {
    TempDir dir;
    CSettingsStore store(dir / "s.ini");
    // Written as it stands, the part after the line break would become a setting of its own,
    // Injected with value 1.
    EXPECT_FALSE(store.SetString("S", "Name", "a\nInjected=1"));
    // The names refused here would read back as something else: Na=me as name Na with value me=v,
    // [X] as a section heading, ;c as a comment.
    EXPECT_FALSE(store.SetString("S", "Na=me", "v"));
    EXPECT_FALSE(store.SetString("S", "", "v"));
    EXPECT_FALSE(store.SetString("S", "[X]", "v"));
    EXPECT_FALSE(store.SetString("S", ";c", "v"));
    EXPECT_FALSE(store.SetString("", "Name", "v"));
    ASSERT_TRUE(store.SetString("S", "Flag", "abc"));
    // Starts at 5 to show that a failed read leaves the caller's variable untouched.
    int value = 5;
    EXPECT_FALSE(store.ReadInt("S", "Flag", value));
    EXPECT_EQ(value, 5);
}

TEST(SettingsStore, ConfigDirFollowsXdg) {
    TempDir dir;
    std::string old = getenv("XDG_CONFIG_HOME") ? getenv("XDG_CONFIG_HOME") : "";
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(CSettingsStore::AppSettings().GetPath(), dir.path() + "/Kestrine/Trafalyx.ini");
    EXPECT_EQ(CSettingsStore::QdxSettings().GetPath(), dir.path() + "/QDX/qdx.ini");
    // A relative XDG_CONFIG_HOME is ignored, and the path falls back to .config below HOME.
    setenv("XDG_CONFIG_HOME", "relative/path", 1);
    setenv("HOME", dir.path().c_str(), 1);
    EXPECT_EQ(CSettingsStore::AppSettings().GetPath(), dir.path() + "/.config/Kestrine/Trafalyx.ini");
    if (old.empty())
        unsetenv("XDG_CONFIG_HOME");
    else
        setenv("XDG_CONFIG_HOME", old.c_str(), 1);
}

TEST(SettingsStore, UnreadableFileIsNeverOverwritten) {
    TempDir dir;
    // A folder where the file should be cannot be read: changes are refused rather than starting afresh.
    std::filesystem::create_directories(dir / "s.ini");
    CSettingsStore store(dir / "s.ini");
    EXPECT_FALSE(store.SetString("S", "Name", "v"));
    EXPECT_FALSE(store.DeleteValue("S", "Name"));
    EXPECT_FALSE(store.DeleteSection("S"));
    // A missing file is simply empty.
    CSettingsStore fresh(dir / "new.ini");
    // Deleting from a file that does not exist succeeds, since the value is already absent.
    EXPECT_TRUE(fresh.DeleteValue("S", "Name"));
    EXPECT_TRUE(fresh.SetString("S", "Name", "v"));
}
