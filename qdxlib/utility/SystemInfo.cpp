/*
 * Collects a description of the running Linux system as display strings. The constructor runs
 * three independent steps, for the system's name, its memory and its disks, and each stores its
 * text in a member for the getters. A source that cannot be read does not stop the others. The
 * parsing of os-release and mount table text is kept apart from reading the files, so it can be
 * used on any text.
 */
#include "SystemInfo.h"

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cinttypes>
#include <cstdio>
#include <set>
#include <sstream>

#include "AtomicFile.h"

namespace {
// Mount tables escape blanks and a few other bytes as \ooo.
std::string UnescapeMountField(const std::string& field) {
    std::string out;
    for (size_t i = 0; i < field.size(); ++i) {
        // A first digit of at most 3 keeps the value within a byte, as \377 is 255. For a blank,
        // \040 gives 0 * 64 + 4 * 8 + 0 = 32.
        if (field[i] == '\\' && i + 3 < field.size() && field[i + 1] >= '0' && field[i + 1] <= '3') {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            i += 3;
        } else {
            out += field[i];
        }
    }
    return out;
}

// Removable media and images are not disks of the machine.
bool IsDiskFileSystem(const std::string& type) {
    static const std::set<std::string> skipped = {"iso9660", "udf", "squashfs", "erofs"};
    // The prefix test also leaves out fuseblk, which does name a /dev device.
    return skipped.count(type) == 0 && type.rfind("fuse", 0) != 0;
}

std::string OsReleaseValue(const std::string& text, const std::string& key) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        // The key must start the line and be followed by "=", so NAME does not match a PRETTY_NAME
        // line. The first match wins.
        if (line.rfind(key + "=", 0) != 0) continue;
        std::string value = line.substr(key.size() + 1);
        // At least two characters are needed so that a lone quote is not taken as both opening and
        // closing one.
        if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
            value.back() == value.front())
            value = value.substr(1, value.size() - 2);
        return value;
    }
    return "";
}
}  // namespace

CSystemInfo::CSystemInfo() {
    determineOSInfo();
    determineMemoryInfo();
    determineDriveInfo();
}

std::string CSystemInfo::GetOSVersionString() const {
    switch (m_eOS) {
        case Win95:
            return "Windows 95";
        case Win98:
            return "Windows 98";
        case WinME:
            return "Windows ME";
        case Win32s:
            return "Win32S";
        case WinNT351:
            return "Windows NT 3.51";
        case WinNT40:
            return "Windows NT 4.0";
        case Win2000:
            return "Windows 2000";
        case WinXP:
            return "Windows XP";
        case Linux:
            return "Linux";
    }
    return "Unknown";
}

// Falls back from PRETTY_NAME to NAME and then to the kernel part alone. The kernel part comes
// from the running system, whatever text is passed in.
std::string CSystemInfo::DescribeOS(const std::string& osRelease) {
    std::string name = OsReleaseValue(osRelease, "PRETTY_NAME");
    if (name.empty()) name = OsReleaseValue(osRelease, "NAME");
    std::string kernel;
    struct utsname u;
    if (uname(&u) == 0) kernel = std::string(u.sysname) + " " + u.release + " " + u.machine;
    if (name.empty()) return kernel;
    return kernel.empty() ? name : name + " (" + kernel + ")";
}

void CSystemInfo::determineOSInfo() {
    std::string text;
    if (!ReadWholeFile("/etc/os-release", text)) ReadWholeFile("/usr/lib/os-release", text);
    m_eOS = Linux;
    m_strDescription = DescribeOS(text);
}

void CSystemInfo::determineMemoryInfo() {
    struct sysinfo info;
    if (sysinfo(&info) != 0) return;
    // totalram counts units of mem_unit bytes, so it is widened before multiplying. 8589934592
    // bytes shifted by 20 give "8192 Mb"; fractions are cut off.
    unsigned long long bytes = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
    char text[32];
    std::snprintf(text, sizeof text, "%llu Mb", bytes >> 20);
    m_strTotalRam = text;
}

std::string CSystemInfo::DriveInfoFromMountTable(const std::string& mountTable) {
    std::string result;
    std::set<std::string> devices;
    std::istringstream in(mountTable);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string device, mountPoint, type;
        if (!(fields >> device >> mountPoint >> type)) continue;
        // Only file systems on local block devices: network shares and FUSE mounts have no /dev source.
        if (device.rfind("/dev/", 0) != 0 || !IsDiskFileSystem(type)) continue;
        // The first mount point listed for a device is the one kept; later ones would count the
        // same disk twice.
        if (!devices.insert(device).second) continue;
        // Unescaped only after the split, since a restored blank would have broken the field in
        // two.
        mountPoint = UnescapeMountField(mountPoint);
        struct statvfs st;
        std::uint64_t megabytes = 0;
        // A file system that cannot be queried is still listed, with 0 Mb. Otherwise 26214400
        // blocks of 4096 bytes give 102400 Mb.
        if (statvfs(mountPoint.c_str(), &st) == 0)
            megabytes = static_cast<std::uint64_t>(st.f_blocks) * st.f_frsize / 1024 / 1024;
        char size[40];
        std::snprintf(size, sizeof size, "%" PRIu64 " Mb", megabytes);
        result += mountPoint + " " + size + "\r\n";
    }
    return result;
}

void CSystemInfo::determineDriveInfo() {
    m_strDriveInfo.clear();
    std::string table;
    if (ReadWholeFile("/proc/self/mounts", table)) m_strDriveInfo = DriveInfoFromMountTable(table);
}
