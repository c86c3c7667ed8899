/*
 * Checks CSystemInfo on Linux in two ways: its parsers get fixed text, while live results, which
 * depend on the machine, are compared with /proc/meminfo, statvfs or a pattern.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>
#include <regex>

#include "SystemInfo.h"

TEST(SystemInfo, LinuxCodeAndDescription) {
    CSystemInfo info;
    EXPECT_EQ(info.getVersion(), CSystemInfo::Linux);
    EXPECT_EQ(info.GetOSVersionString(), "Linux");
    EXPECT_NE(info.getDescription().find("Linux"), std::string::npos) << info.getDescription();

    // rfind from position 0 matches only at the start, so the text after the prefix is left open.
    EXPECT_EQ(CSystemInfo::DescribeOS("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n")
                  .rfind("Debian GNU/Linux 12 (bookworm) (Linux ", 0),
              0u);
    EXPECT_EQ(CSystemInfo::DescribeOS("NAME='Plain'\n").rfind("Plain (Linux ", 0), 0u);
}

TEST(SystemInfo, TotalMemoryMatchesMeminfo) {
    std::ifstream meminfo("/proc/meminfo");
    std::string key;
    unsigned long long kb = 0;
    meminfo >> key >> kb;
    ASSERT_EQ(key, "MemTotal:");
    // The shift turns kB into Mb and rounds down: 2047 gives 1.
    EXPECT_EQ(CSystemInfo().getTotalRam(), std::to_string(kb >> 10) + " Mb");
}

TEST(SystemInfo, OneLinePerLocalDisk) {
    struct statvfs st;
    ASSERT_EQ(statvfs("/", &st), 0);
    unsigned long long rootMb = (unsigned long long)st.f_blocks * st.f_frsize / 1024 / 1024;
    const std::string table =
        "proc /proc proc rw 0 0\n"
        "/dev/vda / ext4 rw 0 0\n"
        "/dev/vda /etc/hosts ext4 rw 0 0\n"  // bind mount of the same disk
        "tmpfs /tmp tmpfs rw 0 0\n"
        "server:/export /mnt/nfs nfs4 rw 0 0\n"
        "sshfs /mnt/remote fuse.sshfs rw 0 0\n"
        "/dev/fuse /mnt/f fuseblk rw 0 0\n"
        "/dev/sr0 /media/cd iso9660 ro 0 0\n"
        "/dev/vdb /mnt/big\\040disk xfs rw 0 0\n";
    // The bind mount and the skipped file system types give no line, \040 becomes a space, and a
    // mount point absent from the machine counts as 0 Mb.
    EXPECT_EQ(CSystemInfo::DriveInfoFromMountTable(table),
              "/ " + std::to_string(rootMb) + " Mb\r\n/mnt/big disk 0 Mb\r\n");
    // Zero lines match too, so a machine without a local disk passes.
    EXPECT_TRUE(
        std::regex_match(CSystemInfo().GetDriveInfoString(), std::regex("(/[^\r\n]* [0-9]+ Mb\r\n)*")));
}
