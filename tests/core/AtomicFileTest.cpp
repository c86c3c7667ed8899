/*
 * Checks that an atomic write either replaces a file completely or leaves the old one as it was.
 * The tests write through WriteFileAtomic or CAtomicFileWriter, then read the file back and count
 * the folder's entries to find leftovers.
 */
#include "AtomicFile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "TestDirs.h"

TEST(AtomicFile, ReplacesContentAndLeavesNoTemporaryFiles) {
    TempDir dir;
    std::string path = dir / "profile.kpv";
    ASSERT_TRUE(WriteFileAtomic(path, "old"));
    chmod(path.c_str(), 0640);
    std::string big(200000, 'x');
    ASSERT_TRUE(WriteFileAtomic(path, big));
    std::string content;
    ASSERT_TRUE(ReadWholeFile(path, content));
    EXPECT_EQ(content, big);
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u) << "an existing file keeps its permissions";
    // The target is the one entry expected; a leftover temporary file would make the count 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST(AtomicFile, AbortOrFailureKeepsOldFile) {
    TempDir dir;
    std::string path = dir / "data";
    ASSERT_TRUE(WriteFileAtomic(path, "keep me"));
    {
        CAtomicFileWriter w;
        ASSERT_TRUE(w.Open(path));
        ASSERT_TRUE(w.Write("half"));
        // destroyed without Commit
    }
    std::string content;
    ASSERT_TRUE(ReadWholeFile(path, content));
    EXPECT_EQ(content, "keep me");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);

    std::string error;
    // The parent folders do not exist, so the write has to fail and give a reason.
    EXPECT_FALSE(WriteFileAtomic(dir / "missing/sub/file", "x", 0644, &error));
    EXPECT_FALSE(error.empty());
}

TEST(AtomicFile, FullDiskReportsFailure) {
    if (!std::filesystem::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
    // A directory we cannot write to stands in for a failing device for the temporary file.
    if (geteuid() == 0) GTEST_SKIP() << "root can write anywhere";
    TempDir dir;
    chmod(dir.path().c_str(), 0500);
    EXPECT_FALSE(WriteFileAtomic(dir / "x", "data"));
    // Gives back write permission, without which entries in the folder could not be removed.
    chmod(dir.path().c_str(), 0700);
}
