// Listing lines real servers other than vsftpd send: DOS style, recursive headers, odd fields.
#include <gtest/gtest.h>

#include "FtpSession.h"

namespace {

using Lines = std::vector<std::string>;

// Raw server text goes through ParseListing, and the tab-separated strings left in m_Entries
// (name, type, size, date, link target) are compared whole. In the Unix style the name ends at its
// first blank, so "my file.txt" gives "my", while the DOS style keeps "hit log.txt". Lines that
// fit neither style, such as "total 12", give no entry.
TEST(FtpListing, LinesBecomeTabSeparatedEntries) {
    struct Case {
        const char* raw;
        Lines entries;
    };
    // "DEC  3  2019" becomes 2019-12-3: the month is matched whatever its case and written as two
    // digits, while the day is copied unpadded. An unknown month such as Foo passes through as
    // text. When a Unix line has a time instead of a year, the time takes the year's place.
    const std::vector<Case> cases = {
        {"drwxr-xr-x 2 user group 4096 Jan 15 10:30 www\r\n", {"www\tDir\t4096\t10:30-01-15\t"}},
        {"lrwxrwxrwx 1 user group 11 Jan 15 2004 www -> public_html\n",
         {"www\tLink\t11\t2004-01-15\tpublic_html"}},
        {"-rw-r--r--    1 1000     1000          123 DEC  3  2019 my file.txt  \n",
         {"my\tFile\t123\t2019-12-3\t"}},
        {"-rw-r--r-- 1 u g 5 Foo 3 2019 odd\n", {"odd\tFile\t5\t2019-Foo-3\t"}},
        {"01-15-04  10:30AM       <DIR>          scripts\r\n", {"scripts\tDir\t0\t04-01-15\t"}},
        {"01-15-04  09:05PM                 1234 hit log.txt \r\n", {"hit log.txt\tFile\t1234\t04-01-15\t"}},
        {"total 12\ndrwxr-xr-x 2 u g 1 Jan 1 2001 a\n", {"a\tDir\t1\t2001-01-1\t"}},
        // A recursive listing: ".:" drops what came before, a subfolder header ends the parse.
        {"-rw-r--r-- 1 u g 1 Jan 1 2001 gone\n.:\n-rw-r--r-- 1 u g 1 Jan 1 2001 a\nsub:\n-rw-r--r-- 1 u g 1 "
         "Jan 1 2001 b\n",
         {"a\tFile\t1\t2001-01-1\t"}},
        {"short line\n-rw-r--r-- 1 u g 1 Jan 1 2001 unterminated", {}},
    };
    for (const Case& c : cases) {
        CFtpSession ftp;
        ftp.ParseListing(c.raw);
        EXPECT_EQ(ftp.m_Entries, c.entries) << c.raw;
    }
}

// The entries are set by hand, so the accessors are tested apart from the parser.
TEST(FtpListing, EntryAccessors) {
    CFtpSession ftp;
    ftp.m_Entries = {"www\tDir\t4096\t10:30-01-15\t", ".\tDir\t0\t\t",          "...\tFile\t1\tx\t",
                     ".htaccess\tFile\t1\tx\t",       "\tFile\t\t2004-01-15\t", "link\tlink\t1\tx\tt"};
    EXPECT_EQ(ftp.GetEntryField(0, 2), "4096");
    EXPECT_EQ(ftp.GetEntryField(0, 4), "");
    // Six entries make 5 the last index; 6 and -1 give an empty string.
    EXPECT_EQ(ftp.GetEntryField(6, 0), "");
    EXPECT_EQ(ftp.GetEntryField(-1, 0), "");
    EXPECT_EQ(ftp.GetEntryField(4, 3), "") << "an empty field before ends the walk";
    EXPECT_TRUE(ftp.IsDirectoryEntry(0));
    // Entry 5 is a link, spelled in lower case, and still counts as a directory.
    EXPECT_TRUE(ftp.IsDirectoryEntry(5));
    EXPECT_FALSE(ftp.IsDirectoryEntry(2));
    EXPECT_TRUE(ftp.IsDotsEntry(1));
    EXPECT_TRUE(ftp.IsDotsEntry(2));
    EXPECT_FALSE(ftp.IsDotsEntry(3));
    EXPECT_FALSE(ftp.IsDotsEntry(4));
}

}  // namespace
