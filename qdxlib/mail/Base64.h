#pragma once
#include <string>

#include "MIMECode.h"

// Base64 of RFC 2045: "=" padding, no line breaks; the attachment writer feeds it 54-byte chunks.
class QDX_API CBase64 : public CMIMECode {
public:
    // Bytes written to output, which must hold strlen(text) + 1 bytes and is cleared over that length.
    // 0 for NULL or empty input and for any character outside the alphabet and "=" (CR and LF too);
    // "=" is skipped wherever it stands and bit 7 of a character is ignored.
    int Decode(const char* text, char* output) override;
    std::string Encode(const char* data, int count) override;
    // Encode, appended to out (the writers' loop, without a text per chunk).
    void AppendEncoded(std::string& out, const char* data, size_t count);
    static size_t EncodedSize(size_t count) { return (count + 2) / 3 * 4; }
    // Writes the EncodedSize(count) characters at o; returns the end.
    static char* EncodeTo(char* o, const char* data, size_t count);

    static const std::string m_sBase64Alphabet;

protected:
    void write_bits(unsigned bits, int count, char* output, int& position);

    int m_nBitsRemaining = 0;
    unsigned long m_lBitStorage = 0;
};
