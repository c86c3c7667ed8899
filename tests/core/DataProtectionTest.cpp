/*
 * Exercises the sealing of secrets with a key file kept in the user's configuration folder.
 * Protect turns a text into a marked one-line string, creating the key on first use, and Unprotect
 * reverses it with the same key. The tests then damage the string, swap, shorten or delete the
 * key, and check that failure leaves the caller's output alone.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>

#include "AtomicFile.h"
#include "DataProtection.h"
#include "ScopedEnv.h"
#include "TestDirs.h"

namespace {
// Gives each test its own configuration folder, and so its own key. The folder is declared before
// config because config is built from its path; members are destroyed in reverse order, so the
// folder also outlives config.
class DataProtectionTest : public ::testing::Test {
protected:
    TempDir dir;
    ScopedConfigHome config{dir.path()};
};

TEST_F(DataProtectionTest, RoundTripWithKeyCreatedOnce) {
    std::string a, b, plain, error;
    EXPECT_EQ(CDataProtection::KeyPath(), dir.path() + "/Kestrine/Trafalyx.key");
    ASSERT_TRUE(CDataProtection::Protect("pa55 word", a, &error)) << error;
    std::string key1;
    ASSERT_TRUE(ReadWholeFile(CDataProtection::KeyPath(), key1));
    ASSERT_TRUE(CDataProtection::Protect("pa55 word", b, &error));
    std::string key2;
    ASSERT_TRUE(ReadWholeFile(CDataProtection::KeyPath(), key2));
    // The second Protect must reuse the key, or text sealed by the first could no longer be
    // opened.
    EXPECT_EQ(key1, key2);
    EXPECT_EQ(key1.size(), 32u);
    struct stat st;
    ASSERT_EQ(stat(CDataProtection::KeyPath().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    EXPECT_TRUE(CDataProtection::IsProtected(a));
    EXPECT_NE(a, b);  // a fresh nonce every time
    EXPECT_EQ(a.find("pa55"), std::string::npos);
    EXPECT_EQ(a.find_first_of("\r\n"), std::string::npos);
    ASSERT_TRUE(CDataProtection::Unprotect(a, plain, &error)) << error;
    EXPECT_EQ(plain, "pa55 word");
}

TEST_F(DataProtectionTest, EmptyAndPlainTexts) {
    // stored starts as "x" so that the check for "" proves Protect wrote the empty result.
    std::string stored = "x", plain;
    ASSERT_TRUE(CDataProtection::Protect("", stored));
    EXPECT_EQ(stored, "");
    ASSERT_TRUE(CDataProtection::Unprotect("just-a-password", plain));
    EXPECT_EQ(plain, "just-a-password");
    // Opening plain text needs no key, and creates none.
    struct stat st;
    EXPECT_NE(stat(CDataProtection::KeyPath().c_str(), &st), 0);
}

TEST_F(DataProtectionTest, WrongDamagedOrMissingKeyFails) {
    std::string stored, plain = "unchanged", error;
    ASSERT_TRUE(CDataProtection::Protect("secret", stored));
    const std::string marker = CDataProtection::kProtectedMarker;

    std::string tampered = stored;
    // Changes one character past the marker for certain: an A becomes B, anything else becomes A.
    tampered[marker.size() + 30] = tampered[marker.size() + 30] == 'A' ? 'B' : 'A';
    // Besides the altered text: no content, invalid base64, content of just three bytes (AAAA),
    // lone padding, and a text missing its last four characters.
    const std::string damaged[] = {tampered,        marker,       marker + "not base64!",
                                   marker + "AAAA", marker + "=", stored.substr(0, stored.size() - 4)};
    for (const std::string& text : damaged) {
        SCOPED_TRACE(text);
        error.clear();
        EXPECT_FALSE(CDataProtection::Unprotect(text, plain, &error));
        EXPECT_NE(error.find("damaged"), std::string::npos) << error;
        EXPECT_EQ(plain, "unchanged");
    }

    // This key has the right length of 32 bytes but other content, so the error has to point to
    // the key file.
    ASSERT_TRUE(WriteFileAtomic(CDataProtection::KeyPath(), std::string(32, '\x01'), 0600));
    EXPECT_FALSE(CDataProtection::Unprotect(stored, plain, &error));
    EXPECT_NE(error.find("Trafalyx.key"), std::string::npos);

    // A damaged key file is reported, never replaced.
    ASSERT_TRUE(WriteFileAtomic(CDataProtection::KeyPath(), "short", 0600));
    EXPECT_FALSE(CDataProtection::Protect("secret", stored, &error));
    EXPECT_NE(error.find("damaged"), std::string::npos);
    std::string content;
    ASSERT_TRUE(ReadWholeFile(CDataProtection::KeyPath(), content));
    EXPECT_EQ(content, "short");

    unlink(CDataProtection::KeyPath().c_str());
    EXPECT_FALSE(CDataProtection::Unprotect(stored, plain, &error));
    EXPECT_EQ(plain, "unchanged");
}
}  // namespace
