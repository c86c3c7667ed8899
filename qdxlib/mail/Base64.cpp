#include "Base64.h"

#include <cstring>

// The library's statics are built in a fixed order at load (alphabet first, then the MIME registry, then
// the other subsystems), whatever order the linker puts their files in.
__attribute__((init_priority(1001))) const std::string CBase64::m_sBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string CBase64::Encode(const char* data, int count) {
    std::string out;
    if (data && count > 0) AppendEncoded(out, data, static_cast<size_t>(count));
    return out;
}

void CBase64::AppendEncoded(std::string& out, const char* data, size_t count) {
    const size_t start = out.size();
    out.resize(start + EncodedSize(count));
    EncodeTo(out.data() + start, data, count);
}

char* CBase64::EncodeTo(char* o, const char* data, size_t count) {
    // Three bytes give four characters; a last group of one or two bytes is padded with "==" or "=".
    const char* alphabet = m_sBase64Alphabet.data();
    const unsigned char* in = reinterpret_cast<const unsigned char*>(data);
    size_t k = 0;
    for (; k + 3 <= count; k += 3) {
        const unsigned v = (unsigned(in[k]) << 16) | (unsigned(in[k + 1]) << 8) | in[k + 2];
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = alphabet[(v >> 6) & 63];
        *o++ = alphabet[v & 63];
    }
    if (k < count) {
        const bool two = k + 1 < count;
        const unsigned v = (unsigned(in[k]) << 16) | (two ? unsigned(in[k + 1]) << 8 : 0u);
        *o++ = alphabet[v >> 18];
        *o++ = alphabet[(v >> 12) & 63];
        *o++ = two ? alphabet[(v >> 6) & 63] : '=';
        *o++ = '=';
    }
    return o;
}

void CBase64::write_bits(unsigned bits, int count, char* output, int& position) {
    m_lBitStorage = (m_lBitStorage << count) | bits;
    m_nBitsRemaining += count;
    while (m_nBitsRemaining > 7) {
        output[position++] = static_cast<char>((m_lBitStorage >> (m_nBitsRemaining - 8)) & 0xFF);
        m_nBitsRemaining -= 8;
    }
    m_lBitStorage &= (1ul << m_nBitsRemaining) - 1;
}

int CBase64::Decode(const char* text, char* output) {
    if (!text || !output || !*text) return 0;
    enum : signed char { INVALID = -1, SKIP = -2 };
    // Looked up by the low seven bits: a character with bit 7 set counts as the one without it.
    signed char table[128];
    std::memset(table, INVALID, sizeof table);
    for (int v = 0; v < 64; ++v)
        table[static_cast<unsigned char>(m_sBase64Alphabet[static_cast<size_t>(v)])] =
            static_cast<signed char>(v);
    table['='] = SKIP;

    const size_t length = std::strlen(text);
    std::memset(output, 0, length + 1);
    m_nBitsRemaining = 0;
    m_lBitStorage = 0;
    int position = 0;
    for (size_t k = 0; k < length; ++k) {
        const signed char v = table[static_cast<unsigned char>(text[k]) & 0x7F];
        if (v == INVALID) return 0;
        if (v == SKIP) continue;
        write_bits(static_cast<unsigned>(v), 6, output, position);
    }
    return position;
}
