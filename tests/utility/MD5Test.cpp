/*
 * Hashes bytes through CMD5's buffer, path and open-descriptor forms and compares the hex text
 * with known digests or with what md5sum prints. Tests that need files write them below a TempDir
 * of their own. The incremental calls share the state of one object, so there the order of Update,
 * Final and Reset decides the result.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <system_error>

#include "MD5.h"
#include "TestDirs.h"

namespace {
std::string Md5Of(const std::string& s) {
    return CMD5::GetMD5(reinterpret_cast<const BYTE*>(s.data()), static_cast<UINT>(s.size()));
}

// The md5sum tool as an independent oracle.
std::string Md5Sum(const std::string& path) {
    std::string cmd = "md5sum '" + path + "'";
    FILE* p = popen(cmd.c_str(), "r");
    char buf[64] = {};
    // md5sum prints the 32 hex digits first, so reading 32 bytes leaves out the file name. If
    // popen fails the result is empty, which the caller's length check catches.
    size_t n = p ? fread(buf, 1, 32, p) : 0;
    if (p) pclose(p);
    return std::string(buf, n);
}
}  // namespace

TEST(MD5, Rfc1321Suite) {
    const std::pair<const char*, const char*> cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
         "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const auto& [input, digest] : cases) EXPECT_EQ(Md5Of(input), digest) << '"' << input << '"';
}

TEST(MD5, PaddingBoundariesAgreeWithMd5sum) {
    TempDir dir;
    // Padding adds one byte and an 8-byte length, up to a multiple of 64: 55 + 9 = 64 fits one
    // block, 56 spills into a second; 119 and 120 do the same one block later.
    for (size_t len : {55, 56, 57, 63, 64, 65, 119, 120, 128, 2500}) {
        std::string data;
        for (size_t i = 0; i < len; ++i) data += char('a' + i * 7 % 26);
        std::string name = "f";  // appended: GCC's -O3 takes "f" + ... for an overlapping copy
        name += std::to_string(len);
        std::string path = dir / name;
        // The temporary stream closes at the end of the statement, so the data is on file before
        // md5sum reads it.
        std::ofstream(path, std::ios::binary) << data;
        std::string expected = Md5Sum(path);
        ASSERT_EQ(expected.size(), 32u);
        EXPECT_EQ(Md5Of(data), expected) << len;
        EXPECT_EQ(CMD5::GetMD5(path), expected) << len;
    }
}

TEST(MD5, IncrementalUpdatesAndFinalWithoutReset) {
    CMD5 md5;
    md5.Update(std::vector<BYTE>{'a', 'b'});
    md5.Update(std::vector<BYTE>{'c'});
    EXPECT_EQ(md5.Final(), "900150983cd24fb0d6963f7d28e17f72");
    std::vector<BYTE> digest;
    // The raw bytes must match the hex text from Final: it begins with 90 and ends with 72.
    md5.GetDigest(digest);
    ASSERT_EQ(digest.size(), 16u);
    EXPECT_EQ(digest[0], 0x90);
    EXPECT_EQ(digest[15], 0x72);
    // Final does not reset: a second Final continues from the padded state.
    EXPECT_NE(md5.Final(), "900150983cd24fb0d6963f7d28e17f72");
    md5.Reset();
    EXPECT_EQ(md5.Final(), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(MD5, OpenFileStartsAtCurrentPosition) {
    TempDir dir;
    std::string path = dir / "x";
    std::ofstream(path, std::ios::binary) << "0123456789abc";
    int fd = open(path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    // Skipping the ten digits leaves "abc" to hash.
    lseek(fd, 10, SEEK_SET);
    EXPECT_EQ(CMD5::GetMD5(fd), "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_EQ(CMD5::GetMD5(fd), "d41d8cd98f00b204e9800998ecf8427e");  // at the end now
    close(fd);
}

TEST(MD5, MissingFileThrows) {
    TempDir dir;
    EXPECT_THROW(CMD5::GetMD5(dir / "absent"), std::system_error);
}
