/*
 * Collects small writes in a 64 KiB buffer, sends them to a temporary file and puts that file in
 * place with a rename. The order is Open, then Write calls, then Commit; a failed write sets
 * m_bFailed, after which Write refuses and Commit only cleans up. m_strTemp names a temporary file
 * still to be removed and m_fd is -1 when none is open, so Abort can run repeatedly and also
 * serves the destructor. The free functions read and write whole files and create folders.
 */
#include "AtomicFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {
constexpr size_t kBufferSize = 1 << 16;
// Written bytes whose writeback is started at once, so that the fsync of a large file finds most
// of it on its way to the disk already.
constexpr off_t kWritebackStep = off_t{8} << 20;
}  // namespace

CAtomicFileWriter::~CAtomicFileWriter() {
    Abort();
}

// Reads errno, so it has to run before Abort, whose close and unlink may change it. Abort leaves
// m_strError alone, so the reason can still be fetched afterwards.
bool CAtomicFileWriter::Fail(const char* what) {
    m_strError = std::string(what) + " " + m_strPath + ": " + std::strerror(errno);
    m_bFailed = true;
    return false;
}

bool CAtomicFileWriter::Open(const std::string& path, mode_t mode) {
    Abort();
    m_strPath = path;
    m_strError.clear();
    m_bFailed = false;
    m_strTemp = path + ".tmpXXXXXX";
    m_fd = mkstemp(m_strTemp.data());
    if (m_fd < 0) {
        m_strTemp.clear();
        return Fail("Cannot create a temporary file for");
    }
    struct stat st;
    // mkstemp creates the file with mode 0600, so the wanted mode is set explicitly; unlike the
    // mode given to open, fchmod is not reduced by the umask.
    mode_t wanted = stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : mode;
    fchmod(m_fd, wanted);
    m_buffer.reserve(kBufferSize);
    m_written = m_writebackFrom = 0;
    return true;
}

bool CAtomicFileWriter::WriteAll(const char* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        ssize_t n = ::write(m_fd, data + done, size - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Fail("Cannot write");
        }
        done += static_cast<size_t>(n);
    }
    m_written += static_cast<off_t>(size);
    if (m_written - m_writebackFrom >= kWritebackStep) {
        // Only a hint: a failure here shows again in the fsync.
        sync_file_range(m_fd, m_writebackFrom, m_written - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
        m_writebackFrom = m_written;
    }
    return true;
}

bool CAtomicFileWriter::Flush() {
    const bool ok = WriteAll(m_buffer.data(), m_buffer.size());
    m_buffer.clear();
    return ok;
}

bool CAtomicFileWriter::Write(const void* data, size_t size) {
    if (m_fd < 0 || m_bFailed) return false;
    // With 60000 bytes waiting, 10000 more would pass 65536, so the buffer goes out first. This
    // also keeps the byte order when a large block then bypasses the buffer.
    if (m_buffer.size() + size > kBufferSize && !Flush()) return false;
    if (size >= kBufferSize)
        return WriteAll(static_cast<const char*>(data), size);  // no copy of large blocks
    m_buffer.append(static_cast<const char*>(data), size);
    return true;
}

bool CAtomicFileWriter::Commit(const std::function<bool()>& beforeRename) {
    if (m_fd < 0) return false;
    if (m_bFailed || !Flush()) {
        Abort();
        return false;
    }
    // The data must be on disk before the rename, or a crash could leave the target name on an
    // incomplete file.
    if (fsync(m_fd) != 0) {
        Fail("Cannot flush");
        Abort();
        return false;
    }
    if (::close(m_fd) != 0) {
        // Reset before Abort, which would otherwise close the same number again; by then it may
        // belong to another open file.
        m_fd = -1;
        Fail("Cannot close");
        Abort();
        return false;
    }
    m_fd = -1;
    if (beforeRename && !beforeRename()) {
        m_strError = "Cannot replace " + m_strPath;
        Abort();
        return false;
    }
    if (std::rename(m_strTemp.c_str(), m_strPath.c_str()) != 0) {
        Fail("Cannot replace");
        Abort();
        return false;
    }
    // The temporary name no longer exists; clearing it keeps the destructor from trying to unlink
    // it.
    m_strTemp.clear();
    return true;
}

void CAtomicFileWriter::Abort() {
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    if (!m_strTemp.empty()) {
        ::unlink(m_strTemp.c_str());
        m_strTemp.clear();
    }
    m_buffer.clear();
}

bool WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode, std::string* error) {
    CAtomicFileWriter writer;
    bool ok = writer.Open(path, mode) && writer.Write(content) && writer.Commit();
    if (!ok && error) *error = writer.GetError();
    return ok;
}

bool ReadWholeFile(const std::string& path, std::string& content, struct stat* opened) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    content.clear();
    struct stat st;
    const bool known = fstat(fd, &st) == 0;
    if (!known && opened) {
        ::close(fd);
        return false;
    }
    if (opened) *opened = st;
    // The size only reserves memory. Reading goes on to end of file, so a file that grows or
    // reports size 0 is still read whole.
    if (known && st.st_size > 0) content.reserve(static_cast<size_t>(st.st_size));
    char buf[1 << 16];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            ::close(fd);
            return false;
        }
        if (n == 0) break;
        content.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
    return true;
}

bool MakeDirectories(const std::string& dir, mode_t mode) {
    if (dir.empty()) return true;
    struct stat st;
    if (stat(dir.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
    size_t slash = dir.rfind('/');
    if (slash != std::string::npos && slash > 0 && !MakeDirectories(dir.substr(0, slash), mode)) return false;
    // EEXIST covers a folder that someone else made since the stat, and a trailing slash: for
    // "a/b/" the recursion has already made "a/b".
    return mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}
