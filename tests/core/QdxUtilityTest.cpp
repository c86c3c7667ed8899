/*
 * Checks the program path and folder lookups and the verbose setting. The lookups share one
 * buffer, so the order of calls matters.
 */
#include "QdxUtility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "TestDirs.h"

TEST(QdxUtility, ExecutableAndFolderShareOneBuffer) {
    const char* exe = CQdxUtility::GetAppExecutable();
    // The copy is needed because GetAppDir writes the folder into the same buffer, after which exe
    // no longer holds the executable's path.
    std::string exeCopy = exe;
    EXPECT_EQ(exeCopy, std::filesystem::read_symlink("/proc/self/exe").string());
    const char* dir = CQdxUtility::GetAppDir();
    EXPECT_EQ(dir, exe) << "both return the library's one buffer";
    EXPECT_EQ(std::string(dir), std::filesystem::path(exeCopy).parent_path().string());
    EXPECT_NE(std::string(dir).back(), '/');
}

TEST(QdxUtility, VerboseFlagReadFromSettingsEachTime) {
    TempDir dir;
    setenv("XDG_CONFIG_HOME", dir.path().c_str(), 1);
    EXPECT_EQ(CQdxUtility::GetVerboseFlag(), 0) << "no settings file";
    CQdxUtility::SetVerboseFlag(1);
    EXPECT_EQ(CQdxUtility::GetVerboseFlag(), 1);
    CQdxUtility::SetVerboseFlag(0);
    EXPECT_EQ(CQdxUtility::GetVerboseFlag(), 0);
    unsetenv("XDG_CONFIG_HOME");
}
