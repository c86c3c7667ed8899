#pragma once
#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "LocalTime.h"
#include "QdxTypes.h"

// A damaged or truncated archive, or a write the file layer refused.
class CArchiveException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The profile file's archive encoding: texts ended by LF, little-endian integers. A loading archive
// pulls bytes from a source in 64 KiB chunks; a storing archive hands them to a sink in chunks of the
// same size. Everything is single pass.
class CArchive {
public:
    // Returns the bytes read into buf (at most max), 0 at the end of the data, -1 on a read error.
    using Source = std::function<long(char* buf, size_t max)>;
    // Returns false when the bytes could not be written.
    using Sink = std::function<bool(const char* data, size_t size)>;

    static CArchive ForLoading(Source source);
    static CArchive ForStoring(Sink sink);
    // Loading from bytes in memory (which must outlive the archive), from an open file descriptor;
    // storing into a string.
    static CArchive FromBytes(std::string_view data);
    static CArchive FromFd(int fd);
    static CArchive IntoString(std::string& out);

    CArchive(CArchive&&) = default;
    CArchive& operator=(CArchive&&) = default;

    BOOL IsStoring() const { return m_bStoring; }

    // Storing; a refused write throws CArchiveException. A text is written with its CR and LF
    // bytes as blanks, since the format cannot carry them.
    void WriteString(std::string_view text);
    void WriteUInt16(uint16_t v);
    void WriteInt32(int32_t v);
    void WriteUInt32(uint32_t v);
    void WriteBytes(const void* data, size_t size);
    // Hands the buffered bytes to the sink; throws when it refuses them.
    void Flush();
    // Bytes the caller encoded itself, handed to the sink as they are, after those buffered.
    void WriteBlock(const char* data, size_t size);

    // Loading. A text ends at the first LF, or at a CR whose next byte is taken as part of the line
    // end; the line end is not part of the text. At the end of the data the text ends there (empty
    // when nothing was left). Returns FALSE when the text was ended by the end of the data rather
    // than by a line end.
    BOOL ReadString(std::string& text);
    // The same, as a view that is valid until the next read: into the buffer where the text lies in
    // one chunk, otherwise into a copy the archive keeps.
    BOOL ReadView(std::string_view& text);
    // Missing bytes throw CArchiveException.
    uint16_t ReadUInt16();
    int32_t ReadInt32();
    uint32_t ReadUInt32();
    void ReadBytes(void* data, size_t size);
    BOOL AtEnd();
    // Bulk loading for a caller that splits the bytes itself: up to max bytes (what is buffered
    // first), 0 at the end of the data. What the caller read past its own part goes back with
    // Unread, in front of the bytes still to come.
    size_t ReadRaw(char* data, size_t max);
    void Unread(std::string_view bytes);

    // The size of the whole data when known (a file's size), so that a loader can size its
    // collections once; bytes the archive has not read yet are then at most RemainingHint().
    void SetSizeHint(uint64_t bytes) { m_sizeHint = bytes; }
    bool HasSizeHint() const { return m_sizeHint != kNoHint; }
    uint64_t RemainingHint() const {
        uint64_t read = m_consumed - (m_end - m_pos);
        return m_sizeHint > read ? m_sizeHint - read : 0;
    }

    // The first LF or CR in [p, limit), or null.
    static const char* FindLineEnd(const char* p, const char* limit);
    // A text's CR and LF bytes as WriteString writes them: blanks (they would end it on reading).
    static void BlankLineEnds(char* p, size_t size);
    // How many LF and CR bytes [p, limit) holds.
    static size_t CountLineEnds(const char* p, const char* limit);

    // Shared by the records of one pass so that their times convert quickly.
    CLocalTimeConverter& Times() { return m_times; }

private:
    CArchive() = default;
    bool Fill();

    bool m_bStoring = false;
    Source m_source;
    Sink m_sink;
    std::vector<char> m_buffer;
    size_t m_pos = 0;
    size_t m_end = 0;
    bool m_bEof = false;
    static constexpr uint64_t kNoHint = UINT64_MAX;
    uint64_t m_sizeHint = kNoHint;
    uint64_t m_consumed = 0;  // bytes taken from the source so far
    std::string m_spill;      // a text that crossed a chunk
    CLocalTimeConverter m_times;
};
