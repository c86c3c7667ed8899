#include "UserFolder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "AtomicFile.h"

namespace {
bool IsAbsolute(const char* path) {
    return path && path[0] == '/';
}

std::string HomeFromUserDatabase() {
    const long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
    passwd entry;
    passwd* found = nullptr;
    int rc;
    while ((rc = getpwuid_r(getuid(), &entry, buf.data(), buf.size(), &found)) == ERANGE &&
           buf.size() < (size_t{1} << 20))
        buf.resize(buf.size() * 2);
    if (rc != 0 || !found || !IsAbsolute(entry.pw_dir)) return "";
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

std::string OwnerRefusal(const std::string& what, const struct stat& st) {
    if (!IsTrustedOwner(st.st_uid))
        return what + " belongs to another user (user id " + std::to_string(st.st_uid) + ")";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return what + " can be written by other users (mode " + Mode(st.st_mode) + ")";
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
    why = OwnerRefusal("the folder " + path, st);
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
    return OwnerRefusal("the file " + path, st);
}
