#include "ProfileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

std::string CProfileLock::LockPathFor(const std::string& profilePath) {
    char resolved[PATH_MAX];
    if (::realpath(profilePath.c_str(), resolved)) return std::string(resolved) + ".lock";
    return profilePath + ".lock";
}

CProfileLock::Result CProfileLock::Acquire(const std::string& path, std::string* error) {
    const std::string lockPath = LockPathFor(path);
    if (m_fd >= 0 && lockPath == m_strLockPath) return LOCKED;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = lockPath + ": " + std::strerror(errno);
        return FAILED;
    }
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        const int err = errno;
        ::close(fd);
        if (err == EWOULDBLOCK) return BUSY;
        if (error) *error = lockPath + ": " + std::strerror(err);
        return FAILED;
    }
    Release();
    m_fd = fd;
    m_strLockPath = lockPath;
    return LOCKED;
}

void CProfileLock::Release() {
    if (m_fd >= 0) ::close(m_fd);  // closing drops the flock
    m_fd = -1;
    m_strLockPath.clear();
}
