/*
 * Checks CBase64 in both directions with fixed vectors, with a second encoder that works on bit
 * strings, and with text the decoder must skip through or refuse. Encoded output is compared with
 * ReferenceEncode before Decoded turns it back, so an error that encoder and decoder share would
 * still show. The last test also calls Decode directly, for null arguments and for what it leaves
 * in the caller's buffer.
 */
#include <gtest/gtest.h>

#include <vector>

#include "Base64.h"

namespace {

// Decodes with the coder, sizing the output as it asks.
std::string Decoded(const std::string& text, int* count = nullptr) {
    // Decode clears one byte more than the text is long, so the buffer needs that size even though
    // the result is shorter: "Zg==" takes 5 bytes to yield 1.
    std::vector<char> out(text.size() + 1, 'x');
    CBase64 coder;
    const int n = coder.Decode(text.c_str(), out.data());
    if (count) *count = n;
    // Built from the count and not as a C string, so decoded zero bytes are kept.
    return std::string(out.data(), static_cast<size_t>(n));
}

// Six bits at a time from a bit string: an encoder written differently from the library's.
std::string ReferenceEncode(const std::string& data) {
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // "f" is 01100110. Filled up with zeros it splits into 011001 and 100000, which are 25 and 32,
    // so "Z" and "g"; two "=" then complete the group of four.
    std::string bits;
    for (unsigned char c : data)
        for (int b = 7; b >= 0; --b) bits.push_back((c >> b) & 1 ? '1' : '0');
    while (bits.size() % 6) bits.push_back('0');
    std::string out;
    for (size_t k = 0; k < bits.size(); k += 6)
        out.push_back(alphabet[std::stoi(bits.substr(k, 6), nullptr, 2)]);
    while (out.size() % 4) out.push_back('=');
    return out;
}

}  // namespace

TEST(Base64, Rfc4648Vectors) {
    const std::pair<std::string, std::string> vectors[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
    };
    CBase64 coder;
    for (const auto& [plain, encoded] : vectors) {
        EXPECT_EQ(encoded, coder.Encode(plain.data(), static_cast<int>(plain.size()))) << plain;
        EXPECT_EQ(plain, Decoded(encoded)) << encoded;
    }
}

TEST(Base64, AllByteValuesAndChunkSizes) {
    std::string all;
    for (int b = 0; b < 256; ++b) all.push_back(static_cast<char>(b));
    CBase64 coder;
    // 1, 2 and 3 bytes cover each padding length, and 54 and 55 lie on either side of a whole
    // number of groups. Starts 67 apart move the window through the byte values; 256 fits only at
    // start 0.
    for (size_t len : {size_t(1), size_t(2), size_t(3), size_t(54), size_t(55), size_t(256)}) {
        for (size_t start = 0; start + len <= all.size(); start += 67) {
            const std::string data = all.substr(start, len);
            const std::string encoded = coder.Encode(data.data(), static_cast<int>(data.size()));
            EXPECT_EQ(ReferenceEncode(data), encoded);
            EXPECT_EQ(data, Decoded(encoded));
        }
    }
    // 54 bytes are 18 groups of three and give 18 * 4 = 72 characters, so no line break is added.
    EXPECT_EQ(72u, coder.Encode(all.data(), 54).size());
    EXPECT_EQ("", coder.Encode(nullptr, 5));
    EXPECT_EQ("", coder.Encode(all.data(), 0));
    std::string appended = "x";
    coder.AppendEncoded(appended, "foob", 4);
    EXPECT_EQ("xZm9vYg==", appended);
}

TEST(Base64, DecoderSkipsPaddingReadsLowSevenBitsAndRefusesTheRest) {
    int n = -1;
    EXPECT_EQ("f", Decoded("Zg==", &n));
    EXPECT_EQ(1, n);
    EXPECT_EQ("fo", Decoded("Zm8=", &n));
    EXPECT_EQ(2, n);
    EXPECT_EQ("foobar", Decoded("Zm=9v=Ym==Fy"));  // "=" is skipped wherever it stands
    std::string high = "Zm9v";
    // Sets the top bit, turning "Z" from 0x5A into 0xDA; the decoder must ignore that bit.
    for (char& c : high) c = static_cast<char>(c | 0x80);
    EXPECT_EQ("foo", Decoded(high));
    for (const char* bad : {"Zm9v\r\nYmFy", "Zm9v YmFy", "Zm9v!", "Zm9v-_"}) {
        // One foreign character voids the whole text: the count is 0 even where a valid "Zm9v"
        // comes first.
        Decoded(bad, &n);
        EXPECT_EQ(0, n) << bad;
    }
    CBase64 coder;
    char out[8] = "xxxxxxx";
    EXPECT_EQ(0, coder.Decode(nullptr, out));
    EXPECT_EQ(0, coder.Decode("", out));
    EXPECT_EQ(0, coder.Decode("Zg==", nullptr));
    // The output is cleared over the text's length and one more byte.
    EXPECT_EQ(1, coder.Decode("Zg==", out));
    // Four characters clear five bytes, the first of which then holds "f"; the two after them keep
    // their "x". The explicit length of 7 carries the comparison past the zeros.
    EXPECT_EQ(std::string("f\0\0\0\0xx", 7), std::string(out, 7));
}
