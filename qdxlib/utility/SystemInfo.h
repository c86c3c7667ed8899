#pragma once
#include <string>

#include "UtilityTypes.h"

// Facts about the machine, gathered once at construction: OS description, total memory and the size
// of each local disk.
class QDX_API CSystemInfo {
public:
    enum e_OS {
        Win95 = 0,
        Win98 = 1,
        WinME = 2,
        Win32s = 3,
        WinNT351 = 4,
        WinNT40 = 5,
        Win2000 = 6,
        WinXP = 7,
        Linux = 8,
    };

    CSystemInfo();

    e_OS getVersion() const { return m_eOS; }
    std::string getDescription() const { return m_strDescription; }
    std::string getTotalRam() const { return m_strTotalRam; }
    std::string GetDriveInfoString() const { return m_strDriveInfo; }
    std::string GetOSVersionString() const;

    // One "<mount point> <n> Mb\r\n" line per local disk file system of a mount table in the
    // /proc/self/mounts format; bind mounts of a device already listed are left out.
    static std::string DriveInfoFromMountTable(const std::string& mountTable);
    // "<PRETTY_NAME> (<sysname> <release> <machine>)" from an os-release text and uname.
    static std::string DescribeOS(const std::string& osRelease);

protected:
    void determineOSInfo();
    void determineMemoryInfo();
    void determineDriveInfo();

    e_OS m_eOS = Linux;
    std::string m_strDescription;
    std::string m_strTotalRam;
    std::string m_strDriveInfo;
};
