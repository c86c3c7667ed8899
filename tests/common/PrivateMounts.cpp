/*
 * Replaces system files for the calling process alone by bind-mounting edited copies over them.
 * Each public function enters a new mount namespace first, and a new namespace starts with the
 * current mounts, so their effects add up when several are called.
 */
#include "PrivateMounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "TestFiles.h"

namespace {
bool Fail(std::string* reason, const std::string& why) {
    if (reason) *reason = why;
    return false;
}

// `original` with `lines` added, written to `copy` and mounted over `original`.
bool CoverWithCopy(const char* original, const std::string& copy, const std::string& lines,
                   std::string* reason) {
    std::string content = ReadTextFile(original);
    if (content.empty()) return Fail(reason, "cannot read " + std::string(original));
    // Without this, the first added line would be glued to the last existing entry.
    if (content.back() != '\n') content += '\n';
    WriteTextFile(copy, content + lines);
    // WriteTextFile reports no failure, so reading the copy back is the check that it was written
    // in full.
    if (ReadTextFile(copy) != content + lines) return Fail(reason, "cannot write " + copy);
    if (mount(copy.c_str(), original, nullptr, MS_BIND, nullptr) != 0)
        return Fail(reason, "bind " + copy + " over " + original + ": " + std::strerror(errno));
    return true;
}
}  // namespace

bool EnterPrivateMounts(std::string* reason) {
    if (geteuid() != 0) return Fail(reason, "needs root for a private mount namespace");
    if (unshare(CLONE_NEWNS) != 0) return Fail(reason, std::string("unshare: ") + std::strerror(errno));
    // A new namespace may still share mount events with the old one. Making the whole tree
    // private, recursively from "/", must come before any other mount, or that mount could appear
    // on the machine too.
    if (mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return Fail(reason, std::string("private mounts: ") + std::strerror(errno));
    return true;
}

bool EnterPrivateUserDatabase(const std::string& folder, const std::string& passwdLines,
                              const std::string& groupLines, std::string* reason) {
    // The && chain keeps the order: nothing is mounted unless the namespace is private, and the
    // first failure leaves its text in reason.
    return EnterPrivateMounts(reason) &&
           CoverWithCopy("/etc/passwd", folder + "/passwd", passwdLines, reason) &&
           CoverWithCopy("/etc/group", folder + "/group", groupLines, reason);
}

bool EnterLoopbackResolver(const std::string& folder, std::string* reason) {
    if (!EnterPrivateMounts(reason)) return false;
    const std::string copy = folder + "/resolv.conf", content = "nameserver 127.0.0.1\n";
    WriteTextFile(copy, content);
    if (ReadTextFile(copy) != content) return Fail(reason, "cannot write " + copy);
    if (mount(copy.c_str(), "/etc/resolv.conf", nullptr, MS_BIND, nullptr) != 0)
        return Fail(reason, "bind " + copy + " over /etc/resolv.conf: " + std::strerror(errno));
    return true;
}
