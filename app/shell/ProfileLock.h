#pragma once
#include <string>

#include "QdxTypes.h"

// Advisory lock that keeps two runs (a scheduled job and the open program, say) from working on the
// same profile at once. Profiles are saved by renaming a new file over the old one, so the lock is
// held on a companion file "<profile>.lock" that is never renamed; it stays after the run. The
// profile file itself is locked as well, so that its other names (hard links) are refused too.
class CProfileLock {
public:
    CProfileLock() = default;
    ~CProfileLock() { Release(); }
    CProfileLock(const CProfileLock&) = delete;
    CProfileLock& operator=(const CProfileLock&) = delete;

    enum Result { LOCKED, BUSY, FAILED };
    // Locks the profile at path (already held: LOCKED at once) and removes what killed runs left
    // beside it. BUSY when another process holds it; FAILED (reason in error) when the lock file
    // cannot be made. The previous lock is kept on failure.
    Result Acquire(const std::string& path, std::string* error = nullptr);
    // After a save gave the profile a new file: locks that one too.
    void FollowFile();
    void Release();
    BOOL IsHeld() const { return m_fd >= 0; }
    // The lock file of a profile path (symbolic links resolved, so every name of a file locks alike).
    static std::string LockPathFor(const std::string& profilePath);

private:
    int m_fd = -1;
    int m_fileFd = -1;
    std::string m_strLockPath;
    std::string m_strTarget;
};
