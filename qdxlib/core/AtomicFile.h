#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "QdxTypes.h"

// Writes a file through a temporary file in the same folder that is flushed and renamed over the
// target on Commit; until then (and after any failure) the old file stays whole.
class QDX_API CAtomicFileWriter {
public:
    CAtomicFileWriter() = default;
    ~CAtomicFileWriter();
    CAtomicFileWriter(const CAtomicFileWriter&) = delete;
    CAtomicFileWriter& operator=(const CAtomicFileWriter&) = delete;

    // mode applies to a new file; an existing target keeps its permissions.
    bool Open(const std::string& path, mode_t mode = 0644);
    bool Write(const void* data, size_t size);
    bool Write(std::string_view text) { return Write(text.data(), text.size()); }
    bool Commit() { return Commit(nullptr); }
    // beforeRename runs once the temporary file is complete and on disk; false from it aborts the
    // commit (old file whole). A companion file written there can then tell which of the two
    // files a run killed at any moment left behind.
    bool Commit(const std::function<bool()>& beforeRename);
    void Abort();
    bool IsOpen() const { return m_fd >= 0; }
    const std::string& GetError() const { return m_strError; }

private:
    bool Flush();
    bool WriteAll(const char* data, size_t size);
    bool Fail(const char* what);

    int m_fd = -1;
    std::string m_strPath;
    std::string m_strTemp;
    std::string m_strError;
    std::string m_buffer;
    off_t m_written = 0;        // bytes in the temporary file
    off_t m_writebackFrom = 0;  // where the bytes not yet sent to the disk begin
    bool m_bFailed = false;
};

// A name mkstemp makes from prefix + "XXXXXX" (six letters or digits after the prefix), such as the
// temporary files of CAtomicFileWriter ("<name>.tmp" + six).
inline bool IsTempName(std::string_view name, std::string_view prefix) {
    if (name.size() != prefix.size() + 6 || name.substr(0, prefix.size()) != prefix) return false;
    for (const char c : name.substr(prefix.size()))
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    return true;
}

// Writes the whole content at once; false (and the old file unchanged) on any failure.
QDX_API bool WriteFileAtomic(const std::string& path, std::string_view content, mode_t mode = 0644,
                             std::string* error = nullptr);
// Reads a whole file; false when it cannot be opened or read. `opened` receives the attributes of the
// file that was read (for checks that must see that file, not whatever the name points at later).
QDX_API bool ReadWholeFile(const std::string& path, std::string& content, struct stat* opened = nullptr);
// Creates a folder and its missing parents (new ones with the given mode); true when it exists afterwards.
QDX_API bool MakeDirectories(const std::string& dir, mode_t mode = 0700);
