/*
 * Holds one IStream reference behind file-style calls. CreateStream, OpenStream and Attach first
 * drop the stream held so far, and what they leave in m_lpStream belongs to the object until
 * Detach hands it out or Close releases it. With no stream held, no I/O takes place and the calls
 * answer 0, -1 or FALSE.
 */
#include "OleStreamFile.h"

BOOL COleStreamFile::CreateStream(IStorage* storage, const char* name, DWORD mode, HRESULT* error) {
    Close();
    HRESULT hr = storage ? storage->CreateStream(name, mode, 0, 0, &m_lpStream) : STG_E_INVALIDPARAMETER;
    if (error) *error = hr;
    return hr == S_OK;
}

BOOL COleStreamFile::OpenStream(IStorage* storage, const char* name, DWORD mode, HRESULT* error) {
    Close();
    HRESULT hr = storage ? storage->OpenStream(name, nullptr, mode, 0, &m_lpStream) : STG_E_INVALIDPARAMETER;
    if (error) *error = hr;
    return hr == S_OK;
}

// Takes over the caller's reference: there is no AddRef here, yet Close will release it.
void COleStreamFile::Attach(IStream* stream) {
    Close();
    m_lpStream = stream;
}

IStream* COleStreamFile::Detach() {
    IStream* stream = m_lpStream;
    m_lpStream = nullptr;
    return stream;
}

UINT COleStreamFile::Read(void* data, UINT count) {
    ULONG read = 0;
    if (m_lpStream) m_lpStream->Read(data, count, &read);
    return read;
}

// A short write counts as failure, even if the stream itself reports S_OK.
BOOL COleStreamFile::Write(const void* data, UINT count) {
    ULONG written = 0;
    return m_lpStream && m_lpStream->Write(data, count, &written) == S_OK && written == count;
}

std::int64_t COleStreamFile::Seek(std::int64_t offset, UINT from) {
    std::uint64_t position = 0;
    if (!m_lpStream || m_lpStream->Seek(offset, from, &position) != S_OK) return -1;
    return std::int64_t(position);
}

std::uint64_t COleStreamFile::GetPosition() const {
    std::uint64_t position = 0;
    if (m_lpStream) m_lpStream->Seek(0, STREAM_SEEK_CUR, &position);
    return position;
}

// 0 stands for an empty stream as well as for no stream or a failed Stat.
std::uint64_t COleStreamFile::GetLength() const {
    STATSTG stat;
    return m_lpStream && m_lpStream->Stat(stat) == S_OK ? stat.size : 0;
}

BOOL COleStreamFile::SetLength(std::uint64_t length) {
    return m_lpStream && m_lpStream->SetSize(length) == S_OK;
}

void COleStreamFile::Close() {
    if (m_lpStream) m_lpStream->Release();
    m_lpStream = nullptr;
}
