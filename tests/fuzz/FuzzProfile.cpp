// Profile loader, from a file as the program loads it: any input is refused or loaded whole, and what
// loads stores and loads back the same.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "Archive.h"
#include "FuzzFolder.h"
#include "Site.h"

namespace {
// One folder for the process: the profile file, and the key that seals its passwords.
const std::string& Folder() {
    static const std::string folder = [] {
        const std::string& made = FuzzFolder("profile");
        setenv("XDG_CONFIG_HOME", (made + "/config").c_str(), 1);
        return made;
    }();
    return folder;
}

bool SameProfile(const CSite& a, const CSite& b) {
    return a.m_strDomain == b.m_strDomain && a.m_strUser == b.m_strUser && a.m_strSiteName == b.m_strSiteName &&
           a.m_strPassword == b.m_strPassword && a.m_strFolder == b.m_strFolder &&
           a.m_strFirewallHost == b.m_strFirewallHost && a.m_strFirewallUser == b.m_strFirewallUser &&
           a.m_strFirewallPassword == b.m_strFirewallPassword && a.m_strAccount == b.m_strAccount &&
           a.m_nFirewallPort == b.m_nFirewallPort && a.m_bPassive == b.m_bPassive &&
           a.m_strInsertCode == b.m_strInsertCode && a.m_arrStats == b.m_arrStats;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
    const std::string path = Folder() + "/site.kpv";
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || write(fd, data, size) != static_cast<ssize_t>(size) || close(fd) != 0) std::abort();
    CSite site;
    std::string error;
    if (!site.LoadFromFile(path, error)) return 0;
    std::string stored;
    CArchive out = CArchive::IntoString(stored);
    site.Serialize(out);
    CSite again;
    CArchive in = CArchive::FromBytes(stored);
    again.Serialize(in);
    if (!SameProfile(site, again)) std::abort();
    return 0;
}
