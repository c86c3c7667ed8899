#pragma once
#include <cstdint>

#include "Storage.h"

// A stream of a structured storage used like a file: read, write, seek, grow and shrink.
class QDX_API COleStreamFile {
public:
    enum SeekPosition { begin = 0, current = 1, end = 2 };

    explicit COleStreamFile(IStream* stream = nullptr) : m_lpStream(stream) {}
    virtual ~COleStreamFile() { Close(); }
    COleStreamFile(const COleStreamFile&) = delete;
    COleStreamFile& operator=(const COleStreamFile&) = delete;

    // mode: STGM flags, handed to the storage unchanged.
    BOOL CreateStream(IStorage* storage, const char* name,
                      DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE | STGM_CREATE,
                      HRESULT* error = nullptr);
    BOOL OpenStream(IStorage* storage, const char* name, DWORD mode = STGM_READ | STGM_SHARE_EXCLUSIVE,
                    HRESULT* error = nullptr);
    void Attach(IStream* stream);
    IStream* Detach();
    IStream* GetStream() const { return m_lpStream; }

    // Bytes read (fewer at the end of the stream); 0 on failure too.
    UINT Read(void* data, UINT count);
    BOOL Write(const void* data, UINT count);
    // New position, or -1 when the seek is refused.
    std::int64_t Seek(std::int64_t offset, UINT from);
    std::uint64_t GetPosition() const;
    std::uint64_t GetLength() const;
    BOOL SetLength(std::uint64_t length);
    void SeekToBegin() { Seek(0, begin); }
    void Flush() {}
    void Close();

protected:
    IStream* m_lpStream;
};
