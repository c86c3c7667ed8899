/*
 * Serializes texts and little-endian integers through one byte buffer that sits between typed
 * calls and a source or sink callback. While loading, m_pos to m_end marks the bytes not yet
 * handed out, and Fill pulls the next chunk once that range is empty. While storing, the bytes
 * from 0 to m_end wait for the sink, and Flush passes them on. Nothing flushes on destruction, so
 * a storing caller must end with Flush or its last bytes are lost. Failures of either callback
 * surface as CArchiveException.
 */
#include "Archive.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {
constexpr size_t kChunk = 64 * 1024;
}

CArchive CArchive::ForLoading(Source source) {
    CArchive ar;
    // m_pos and m_end both start at 0, so the source is first called by the first read, not here.
    ar.m_source = std::move(source);
    ar.m_buffer.resize(kChunk);
    return ar;
}

CArchive CArchive::ForStoring(Sink sink) {
    CArchive ar;
    ar.m_bStoring = true;
    ar.m_sink = std::move(sink);
    // The buffer must not be empty: WriteBytes copies as much as fits per round and would loop
    // forever on a size of 0.
    ar.m_buffer.resize(kChunk);
    return ar;
}

CArchive CArchive::FromBytes(std::string_view data) {
    size_t pos = 0;
    // The lambda keeps its own position. Once pos equals the size, n becomes 0, which Fill and
    // ReadRaw take as the end of the data.
    CArchive ar = ForLoading([data, pos](char* buf, size_t max) mutable -> long {
        size_t n = std::min(max, data.size() - pos);
        std::memcpy(buf, data.data() + pos, n);
        pos += n;
        return static_cast<long>(n);
    });
    ar.SetSizeHint(data.size());
    return ar;
}

CArchive CArchive::FromFd(int fd) {
    return ForLoading([fd](char* buf, size_t max) -> long {
        for (;;) {
            ssize_t n = ::read(fd, buf, max);
            // A read interrupted by a signal is repeated. Other errors go back as -1, which the
            // archive turns into an exception. The descriptor stays the caller's to close.
            if (n >= 0 || errno != EINTR) return static_cast<long>(n);
        }
    });
}

CArchive CArchive::IntoString(std::string& out) {
    // Appends to what the string already holds. The string is captured by reference, so it must
    // outlive the archive, and it is complete only after Flush.
    return ForStoring([&out](const char* data, size_t size) {
        out.append(data, size);
        return true;
    });
}

void CArchive::Flush() {
    if (m_end == 0) return;
    size_t n = m_end;
    // Reset before the sink is called, so that a later Flush does not send the same bytes again if
    // this one throws.
    m_end = 0;
    if (!m_sink(m_buffer.data(), n)) throw CArchiveException("The file could not be written.");
}

void CArchive::WriteBlock(const char* data, size_t size) {
    // The buffered bytes are older and must reach the sink first. An empty block therefore still
    // flushes.
    Flush();
    if (size > 0 && !m_sink(data, size)) throw CArchiveException("The file could not be written.");
}

void CArchive::WriteBytes(const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        // Flushes only when more data needs room, so a buffer filled exactly stays pending. With 6
        // bytes free, a write of 10 copies 6, flushes, then copies the other 4.
        if (m_end == m_buffer.size()) Flush();
        size_t n = std::min(size, m_buffer.size() - m_end);
        std::memcpy(m_buffer.data() + m_end, p, n);
        m_end += n;
        p += n;
        size -= n;
    }
}

const char* CArchive::FindLineEnd(const char* p, const char* limit) {
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    for (; limit - p >= 16; p += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        // Bit i of the mask is set when byte i matches, so the lowest set bit is the first line
        // end. Matches at bytes 5 and 9 give 0x220, whose 5 trailing zeros point at byte 5.
        if (int m = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr))))
            return p + __builtin_ctz(static_cast<unsigned>(m));
    }
#endif
    // Takes the last 15 bytes or fewer, or the whole range without SSE2.
    for (; p < limit; ++p)
        if (*p == '\n' || *p == '\r') return p;
    return nullptr;
}

size_t CArchive::CountLineEnds(const char* p, const char* limit) {
    size_t count = 0;
#ifdef __SSE2__
    const __m128i lf = _mm_set1_epi8('\n'), cr = _mm_set1_epi8('\r');
    // Per-byte counters (a match is -1, subtracted), added up before any can pass 255.
    while (limit - p >= 16) {
        __m128i counts = _mm_setzero_si128();
        for (int round = 0; round < 255 && limit - p >= 16; ++round, p += 16) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            counts = _mm_sub_epi8(counts, _mm_or_si128(_mm_cmpeq_epi8(v, lf), _mm_cmpeq_epi8(v, cr)));
        }
        // Adds the sixteen counters into two sums, one in each 64-bit half, which the next
        // statement extracts and adds together.
        const __m128i sums = _mm_sad_epu8(counts, _mm_setzero_si128());
        count += static_cast<size_t>(_mm_cvtsi128_si32(sums)) +
                 static_cast<size_t>(_mm_cvtsi128_si32(_mm_unpackhi_epi64(sums, sums)));
    }
#endif
    for (; p < limit; ++p) count += *p == '\n' || *p == '\r';
    return count;
}

// Replaces byte for byte, so the length stays the same and a CR LF pair becomes two blanks.
void CArchive::BlankLineEnds(char* p, size_t size) {
    for (size_t i = 0; i < size; ++i)
        if (p[i] == '\n' || p[i] == '\r') p[i] = ' ';
}

void CArchive::WriteString(std::string_view text) {
    // A CR or LF inside would end the text early on reading and shift every later field, so they
    // are written as blanks.
    // One pass for both bytes: the save writes five texts a hit.
    if (FindLineEnd(text.data(), text.data() + text.size())) {
        std::string clean(text);
        BlankLineEnds(clean.data(), clean.size());
        WriteBytes(clean.data(), clean.size());
        WriteBytes("\n", 1);
        return;
    }
    // Strictly greater, to leave room for the LF: with 10 bytes free a text of 9 fits here, while
    // one of 10 takes the path below, which can flush midway.
    if (m_buffer.size() - m_end > text.size()) {
        std::memcpy(m_buffer.data() + m_end, text.data(), text.size());
        m_end += text.size();
        m_buffer[m_end++] = '\n';
        return;
    }
    WriteBytes(text.data(), text.size());
    WriteBytes("\n", 1);
}

void CArchive::WriteUInt16(uint16_t v) {
    unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    WriteBytes(b, 2);
}

void CArchive::WriteUInt32(uint32_t v) {
    unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                          static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    WriteBytes(b, 4);
}

void CArchive::WriteInt32(int32_t v) {
    WriteUInt32(static_cast<uint32_t>(v));
}

bool CArchive::Fill() {
    // Refills only when nothing is left, because a refill overwrites the buffer from its start.
    if (m_pos < m_end) return true;
    if (m_bEof) return false;
    long n = m_source(m_buffer.data(), m_buffer.size());
    if (n < 0) throw CArchiveException("The file could not be read.");
    m_pos = 0;
    m_end = static_cast<size_t>(n);
    m_consumed += static_cast<uint64_t>(n);
    // The end is remembered, so the source is not called again after it has returned 0.
    if (n == 0) m_bEof = true;
    return n > 0;
}

BOOL CArchive::AtEnd() {
    // This may load the next chunk over the old one, so a view from ReadView does not survive the
    // call.
    return !Fill();
}

BOOL CArchive::ReadString(std::string& text) {
    text.clear();
    while (Fill()) {
        const char* begin = m_buffer.data() + m_pos;
        size_t avail = m_end - m_pos;
        const char* lf = static_cast<const char*>(std::memchr(begin, '\n', avail));
        size_t span = lf ? static_cast<size_t>(lf - begin) : avail;
        // Searched only up to the LF, so whichever line end comes first wins. In "ab\r\n" the CR
        // at 2 ends the text and both bytes are skipped.
        const char* cr = static_cast<const char*>(std::memchr(begin, '\r', span));
        if (cr) {
            text.append(begin, static_cast<size_t>(cr - begin));
            m_pos += static_cast<size_t>(cr - begin) + 1;
            // The byte after a CR belongs to the line end, whatever it is.
            if (Fill()) ++m_pos;
            return TRUE;
        }
        // No line end in this chunk: keep what there is and go on with the next one.
        text.append(begin, span);
        m_pos += span;
        if (lf) {
            ++m_pos;
            return TRUE;
        }
    }
    return FALSE;
}

BOOL CArchive::ReadView(std::string_view& text) {
    if (!Fill()) {
        text = {};
        return FALSE;
    }
    const char* begin = m_buffer.data() + m_pos;
    size_t avail = m_end - m_pos;
    const char* lf = static_cast<const char*>(std::memchr(begin, '\n', avail));
    size_t span = lf ? static_cast<size_t>(lf - begin) : avail;
    const char* cr = static_cast<const char*>(std::memchr(begin, '\r', span));
    // Whole in this chunk, and its line end too (the byte after a CR may lie in the next one).
    if (cr ? cr + 1 < m_buffer.data() + m_end : lf != nullptr) {
        size_t length = static_cast<size_t>((cr ? cr : lf) - begin);
        text = std::string_view(begin, length);
        m_pos += length + (cr ? 2 : 1);
        return TRUE;
    }
    // Nothing has been consumed yet, so ReadString starts at the same place and joins the pieces
    // in m_spill. A last text without a line end also comes this way.
    BOOL whole = ReadString(m_spill);
    text = m_spill;
    return whole;
}

void CArchive::ReadBytes(void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        if (!Fill()) throw CArchiveException("The file ends too early.");
        size_t n = std::min(size, m_end - m_pos);
        std::memcpy(p, m_buffer.data() + m_pos, n);
        m_pos += n;
        p += n;
        size -= n;
    }
}

size_t CArchive::ReadRaw(char* data, size_t max) {
    if (m_pos < m_end) {
        size_t n = std::min(max, m_end - m_pos);
        std::memcpy(data, m_buffer.data() + m_pos, n);
        m_pos += n;
        // Returned without topping up from the source, so a count below max does not mean the end
        // of the data.
        return n;
    }
    if (m_bEof || max == 0) return 0;
    // With the buffer empty, the source writes straight into the caller's memory, which saves a
    // copy.
    long n = m_source(data, max);
    if (n < 0) throw CArchiveException("The file could not be read.");
    m_consumed += static_cast<uint64_t>(n);
    if (n == 0) m_bEof = true;
    return static_cast<size_t>(n);
}

void CArchive::Unread(std::string_view bytes) {
    if (bytes.empty()) return;
    // The unread rest is copied out first, since the returned bytes are about to be written over
    // its place. The bytes passed in must not lie in m_buffer, which may be reallocated here.
    std::string rest(m_buffer.data() + m_pos, m_end - m_pos);
    if (m_buffer.size() < bytes.size() + rest.size()) m_buffer.resize(bytes.size() + rest.size());
    std::memcpy(m_buffer.data(), bytes.data(), bytes.size());
    std::memcpy(m_buffer.data() + bytes.size(), rest.data(), rest.size());
    m_pos = 0;
    // m_consumed stays as it is: it counted these bytes when ReadRaw took them, and RemainingHint
    // subtracts whatever is buffered.
    m_end = bytes.size() + rest.size();
}

uint16_t CArchive::ReadUInt16() {
    // Both bytes are buffered, so the loop in ReadBytes is skipped. Bytes 34 12 (hex) give 0x1234.
    if (m_end - m_pos >= 2) {
        const auto* p = reinterpret_cast<const unsigned char*>(m_buffer.data() + m_pos);
        m_pos += 2;
        return static_cast<uint16_t>(p[0] | (p[1] << 8));
    }
    unsigned char b[2];
    ReadBytes(b, 2);
    return static_cast<uint16_t>(b[0] | (b[1] << 8));
}

uint32_t CArchive::ReadUInt32() {
    unsigned char b[4];
    ReadBytes(b, 4);
    // Widened to unsigned before shifting, so a high top byte does not shift into the sign bit of
    // an int.
    return static_cast<uint32_t>(b[0]) | (static_cast<uint32_t>(b[1]) << 8) |
           (static_cast<uint32_t>(b[2]) << 16) | (static_cast<uint32_t>(b[3]) << 24);
}

int32_t CArchive::ReadInt32() {
    return static_cast<int32_t>(ReadUInt32());
}
