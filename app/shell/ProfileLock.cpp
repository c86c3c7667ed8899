/*
 * Holds two non-blocking flock locks, one on the companion lock file and one on the profile,
 * through a pair of descriptors kept open while the lock lasts. Acquire completes a new pair
 * before it drops the old one. After a save has renamed a new file into place, FollowFile moves
 * the second lock to it.
 */
#include "ProfileLock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "ProfileFile.h"

namespace {

// 0 when locked, else the errno of the refusal.
int LockExclusive(int fd) {
    int rc;
    do rc = ::flock(fd, LOCK_EX | LOCK_NB);
    while (rc != 0 && errno == EINTR);
    return rc == 0 ? 0 : errno;
}

}  // namespace

std::string CProfileLock::LockPathFor(const std::string& profilePath) {
    char resolved[PATH_MAX];
    if (::realpath(profilePath.c_str(), resolved)) return std::string(resolved) + ".lock";
    return CProfileFile::ResolveLinks(profilePath) + ".lock";
}

CProfileLock::Result CProfileLock::Acquire(const std::string& path, std::string* error) {
    const std::string lockPath = LockPathFor(path);
    // A second open of the same lock file would be refused by our own flock and come back as BUSY.
    if (m_fd >= 0 && lockPath == m_strLockPath) return LOCKED;
    const int fd = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        if (error) *error = lockPath + ": " + std::strerror(errno);
        return FAILED;
    }
    int err = LockExclusive(fd);
    // Every name of the file shares its inode: a run that came through another hard link holds that.
    const std::string target = lockPath.substr(0, lockPath.size() - 5);
    // A profile that cannot be opened, such as one not yet saved, leaves -1 here; the companion
    // lock then stands alone.
    const int fileFd = err == 0 ? ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    if (fileFd >= 0) {
        err = LockExclusive(fileFd);
        if (err != 0) ::close(fileFd);
    }
    if (err != 0) {
        ::close(fd);
        if (err == EWOULDBLOCK) return BUSY;
        if (error) *error = lockPath + ": " + std::strerror(err);
        return FAILED;
    }
    // Release also clears the members, so they are set after it.
    Release();
    m_fd = fd;
    m_fileFd = fileFd;
    m_strLockPath = lockPath;
    m_strTarget = target;
    CProfileFile::RemoveLeftovers(target);
    return LOCKED;
}

void CProfileLock::FollowFile() {
    if (m_fd < 0) return;
    const int fileFd = ::open(m_strTarget.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fileFd < 0) return;
    if (LockExclusive(fileFd) != 0) {
        ::close(fileFd);
        return;
    }
    // The old descriptor closes only after the new lock is taken, so a failure above keeps the
    // earlier one.
    if (m_fileFd >= 0) ::close(m_fileFd);
    m_fileFd = fileFd;
}

void CProfileLock::Release() {
    if (m_fd >= 0) ::close(m_fd);  // closing drops the flock
    if (m_fileFd >= 0) ::close(m_fileFd);
    m_fd = m_fileFd = -1;
    m_strLockPath.clear();
    m_strTarget.clear();
}
