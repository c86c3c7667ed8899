/*
 * Computes an MD5 digest incrementally: input is gathered into 64-byte blocks and each full block
 * is mixed into four 32-bit state words. The static functions each run a local object through
 * Update and Final, reading a descriptor in 1024-byte pieces. Update keeps the bit count and the
 * unfinished block between calls, so input may arrive in pieces of different sizes. Final pads
 * through the same Update path, so it changes the state it reports; call Reset before starting an
 * unrelated message.
 */
#include "MD5.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {
// Rotation amounts, one row per round and one column per step within a group of four: step 17 is
// round 1, column 1, so it rotates by 9.
constexpr DWORD kS[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// Closes the descriptor on scope exit, which also covers a read error thrown from GetMD5(int).
class FdCloser {
public:
    explicit FdCloser(int fd) : m_fd(fd) {}
    ~FdCloser() { close(m_fd); }

private:
    int m_fd;
};
}  // namespace

std::string CMD5::GetMD5(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "cannot open " + path);
    FdCloser closer(fd);
    return GetMD5(fd);
}

// The descriptor stays open; closing it is left to the caller.
std::string CMD5::GetMD5(int fd) {
    CMD5 md5;
    BYTE buffer[1024];
    for (;;) {
        ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::system_error(errno, std::generic_category(), "read");
        }
        if (n < 1) break;
        md5.Update(buffer, static_cast<ULONG>(n));
    }
    return md5.Final();
}

std::string CMD5::GetMD5(const BYTE* data, UINT length) {
    CMD5 md5;
    md5.Update(data, length);
    return md5.Final();
}

void CMD5::Reset() {
    std::memset(m_lpszBuffer, 0, sizeof m_lpszBuffer);
    std::memset(m_lpszMD5, 0, sizeof m_lpszMD5);
    m_nCount[0] = m_nCount[1] = 0;
    m_lMD5[0] = 0x67452301;
    m_lMD5[1] = 0xefcdab89;
    m_lMD5[2] = 0x98badcfe;
    m_lMD5[3] = 0x10325476;
}

void CMD5::Update(const BYTE* data, ULONG length) {
    // The count is in bits, so shifting by 3 gives bytes: after 70 bytes it is 560, and 70 & 63
    // puts the next byte at index 6.
    UINT index = (m_nCount[0] >> 3) & 0x3F;
    DWORD bits = length << 3;
    // A sum smaller than what was added has wrapped, so one is carried into the high word; length
    // >> 29 adds the bits lost by the shift above.
    if ((m_nCount[0] += bits) < bits) ++m_nCount[1];
    m_nCount[1] += length >> 29;

    UINT partLen = 64 - index;
    ULONG i = 0;
    // With index 60 and 100 new bytes, 4 complete the buffered block, 64 are hashed straight from
    // the input, and the last 32 go to the start of the buffer.
    if (length >= partLen) {
        std::memcpy(&m_lpszBuffer[index], data, partLen);
        Transform(m_lpszBuffer);
        for (i = partLen; i + 63 < length; i += 64) Transform(&data[i]);
        index = 0;
    }
    if (length > i) std::memcpy(&m_lpszBuffer[index], &data[i], length - i);
}

std::string CMD5::Final() {
    BYTE bits[8];
    // The length must be saved before padding, because Update counts the padding too.
    DWordToByte(bits, m_nCount, 8);
    UINT index = (m_nCount[0] >> 3) & 0x3F;
    // Pads to 56 modulo 64, leaving 8 bytes for the length. Index 10 needs 46 bytes; index 60
    // needs 60 and spills into another block. At least one byte is added, for the 0x80 marker.
    UINT padLen = index < 56 ? 56 - index : 120 - index;
    static const BYTE padding[64] = {0x80};
    Update(padding, padLen);
    Update(bits, 8);
    DWordToByte(m_lpszMD5, m_lMD5, 16);

    std::string text;
    text.reserve(32);
    for (BYTE b : m_lpszMD5) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", b);
        text += hex;
    }
    return text;
}

void CMD5::Transform(const BYTE block[64]) {
    DWORD a = m_lMD5[0], b = m_lMD5[1], c = m_lMD5[2], d = m_lMD5[3];
    DWORD x[16];
    ByteToDWord(x, block, 64);

    // The RFC's 64 constants are floor(abs(sin(i + 1)) * 2^32); listed to keep the rounds table-driven.
    static const DWORD t[64] = {
        0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
        0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
        0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
        0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
        0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
        0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
        0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
        0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391};

    for (int i = 0; i < 64; ++i) {
        int round = i / 16;
        DWORD s = kS[round][i % 4];
        switch (round) {
            case 0:
                FF(a, b, c, d, x[i % 16], s, t[i]);
                break;
            case 1:
                // Using i rather than the step within the round changes nothing modulo 16: step 17
                // gives 86 % 16, word 6.
                GG(a, b, c, d, x[(1 + 5 * i) % 16], s, t[i]);
                break;
            case 2:
                HH(a, b, c, d, x[(5 + 3 * i) % 16], s, t[i]);
                break;
            default:
                II(a, b, c, d, x[(7 * i) % 16], s, t[i]);
                break;
        }
        // The next step works on (d, a, b, c).
        DWORD next = d;
        d = c;
        c = b;
        b = a;
        a = next;
    }

    // Adding to the previous state chains the blocks. After 64 steps, a multiple of four, the
    // rotated names are back in their original places.
    m_lMD5[0] += a;
    m_lMD5[1] += b;
    m_lMD5[2] += c;
    m_lMD5[3] += d;
}

// Assembles little-endian words by shifts, so host byte order does not matter; length must be a
// multiple of 4.
void CMD5::ByteToDWord(DWORD* output, const BYTE* input, UINT length) {
    for (UINT i = 0, j = 0; j < length; ++i, j += 4)
        output[i] = DWORD(input[j]) | (DWORD(input[j + 1]) << 8) | (DWORD(input[j + 2]) << 16) |
                    (DWORD(input[j + 3]) << 24);
}

void CMD5::DWordToByte(BYTE* output, const DWORD* input, UINT length) {
    for (UINT i = 0, j = 0; j < length; ++i, j += 4) {
        output[j] = BYTE(input[i]);
        output[j + 1] = BYTE(input[i] >> 8);
        output[j + 2] = BYTE(input[i] >> 16);
        output[j + 3] = BYTE(input[i] >> 24);
    }
}

void CMD5::FF(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, DWORD s, DWORD t) {
    a = b + RotateLeft(a + ((b & c) | (~b & d)) + x + t, int(s));
}
void CMD5::GG(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, DWORD s, DWORD t) {
    a = b + RotateLeft(a + ((b & d) | (c & ~d)) + x + t, int(s));
}
void CMD5::HH(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, DWORD s, DWORD t) {
    a = b + RotateLeft(a + (b ^ c ^ d) + x + t, int(s));
}
void CMD5::II(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, DWORD s, DWORD t) {
    a = b + RotateLeft(a + (c ^ (b | ~d)) + x + t, int(s));
}
