#include "UserFolder.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

#include "AtomicFile.h"
#include "ShellQuote.h"

namespace {
bool IsAbsolute(const char* path) {
    return path && path[0] == '/';
}

// Calls a get*_r lookup with `buf` grown until the entry fits (the entry's texts point into it);
// false on an error. A missing entry is no error: the lookup's result pointer stays null.
template <typename Lookup>
bool LookUpEntry(std::vector<char>& buf, Lookup lookup) {
    buf.resize(16384);
    int rc;
    while ((rc = lookup()) == ERANGE && buf.size() < (size_t{1} << 22)) buf.resize(buf.size() * 2);
    return rc == 0;
}

std::string HomeFromUserDatabase() {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buf;
    if (!LookUpEntry(buf, [&] { return getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found); }) ||
        !found || !IsAbsolute(entry.pw_dir))
        return "";
    return entry.pw_dir;
}

std::string WithoutTrailingSlashes(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

bool IsTrustedOwner(uid_t uid) {
    return uid == geteuid() || uid == 0;
}

std::string Mode(mode_t mode) {
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool IsThisUser(const char* name) {
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buf;
    return LookUpEntry(buf, [&] { return getpwnam_r(name, &entry, buf.data(), buf.size(), &found); }) &&
           found && entry.pw_uid == geteuid();
}

// Whether no account but this user can use group `gid`: none lists it as a supplementary group and
// none has it as primary group (the private group per user that lets users run with umask 002).
bool IsPrivateGroup(gid_t gid) {
    group entry;
    group* found = nullptr;
    std::vector<char> buf;
    if (!LookUpEntry(buf, [&] { return getgrgid_r(gid, &entry, buf.data(), buf.size(), &found); }))
        return false;
    if (found)
        for (char** member = entry.gr_mem; *member; ++member)
            if (!IsThisUser(*member)) return false;
    // The scan of the user database shares one cursor per process.
    static std::mutex scan;
    const std::lock_guard lock(scan);
    setpwent();
    bool alone = true;
    for (;;) {
        passwd account;
        passwd* next = nullptr;
        const int rc = getpwent_r(&account, buf.data(), buf.size(), &next);
        if (rc == ERANGE && buf.size() < (size_t{1} << 22)) {
            buf.resize(buf.size() * 2);
            continue;
        }
        if (rc == ENOENT) break;
        if (rc != 0 || !next || (account.pw_gid == gid && account.pw_uid != geteuid())) {
            alone = false;
            break;
        }
    }
    endpwent();
    return alone;
}

// The command that takes the write permission from everyone but the owner.
std::string ChmodRemedy(const std::string& path) {
    return "chmod go-w " + ShellQuote(path, ShellQuoting::Typed);
}

// `what` is "the folder <path>" or "the file <path>".
std::string OwnerRefusal(const std::string& what, const std::string& path, const struct stat& st) {
    if (!IsTrustedOwner(st.st_uid))
        return what + " belongs to another user (user id " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & S_IWOTH)
        return what + " can be written by other users (mode " + Mode(st.st_mode) + "); " + ChmodRemedy(path) +
               " makes it private";
    if ((st.st_mode & S_IWGRP) && !IsPrivateGroup(st.st_gid))
        return what + " can be written by other users of its group (group id " + std::to_string(st.st_gid) +
               ", mode " + Mode(st.st_mode) + "); " + ChmodRemedy(path) + " makes it private";
    return "";
}

std::string Failure(const std::string& what, int error) {
    return what + ": " + std::strerror(error);
}

int Refuse(std::string& why, std::string text) {
    why = std::move(text);
    return -1;
}

// One folder of the chain: 1 usable, 0 missing, -1 refused.
int CheckOneFolder(const std::string& path, bool create, std::string& why) {
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) {
        if (errno != ENOENT) return Refuse(why, Failure("the folder " + path + " cannot be examined", errno));
        if (!create) return 0;
        if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
            return Refuse(why, Failure("the folder " + path + " cannot be created", errno));
        if (lstat(path.c_str(), &st) != 0)
            return Refuse(why, Failure("the folder " + path + " cannot be examined", errno));
    }
    if (S_ISLNK(st.st_mode)) {
        // A link someone else owns can be pointed elsewhere after the check.
        if (!IsTrustedOwner(st.st_uid))
            return Refuse(why, "the link " + path + " belongs to another user (user id " +
                                   std::to_string(st.st_uid) + ")");
        if (stat(path.c_str(), &st) != 0)
            return Refuse(why, Failure("the folder " + path + " cannot be examined", errno));
    }
    if (!S_ISDIR(st.st_mode)) return Refuse(why, path + " is not a folder");
    why = OwnerRefusal("the folder " + path, path, st);
    return why.empty() ? 1 : -1;
}
}  // namespace

std::string UserConfigDir() {
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (IsAbsolute(xdg)) return WithoutTrailingSlashes(xdg);
    const char* home = std::getenv("HOME");
    const std::string dir =
        WithoutTrailingSlashes(IsAbsolute(home) ? std::string(home) : HomeFromUserDatabase());
    return dir.empty() ? "" : (dir == "/" ? "" : dir) + "/.config";
}

std::string UserConfigPath(const std::string& sub) {
    const std::string dir = UserConfigDir();
    return dir.empty() ? "" : (dir == "/" ? "" : dir) + "/" + sub;
}

int CheckPrivateFolder(const std::string& dir, bool create, std::string& why) {
    why.clear();
    if (dir.empty()) {
        why =
            "no home folder is known (HOME is unset or not an absolute path, and the user database has no "
            "entry "
            "for user id " +
            std::to_string(getuid()) + ")";
        return -1;
    }
    const std::string target = WithoutTrailingSlashes(dir);
    // Inside the per-user folder every folder from there down counts; elsewhere the folder alone.
    const std::string base = UserConfigDir();
    const std::string prefix = base == "/" ? base : base + "/";
    const bool inside = !base.empty() && (target == base || target.compare(0, prefix.size(), prefix) == 0);
    const std::string top = inside ? base : target;
    const size_t slash = top.rfind('/');
    if (create && slash != std::string::npos && slash > 0 && !MakeDirectories(top.substr(0, slash))) {
        why = Failure("the folder " + top.substr(0, slash) + " cannot be created", errno);
        return -1;
    }
    int state = CheckOneFolder(top, create, why);
    for (size_t pos = top.size(); state > 0 && pos < target.size();) {
        size_t next = target.find('/', pos + 1);
        if (next == std::string::npos) next = target.size();
        if (next > pos + 1) state = CheckOneFolder(target.substr(0, next), create, why);
        pos = next;
    }
    return state;
}

std::string PrivateFileRefusal(const std::string& path, const struct stat& st) {
    return OwnerRefusal("the file " + path, path, st);
}
