#pragma once
#include <string>
#include <vector>

#include "UtilityTypes.h"

// MD5 message digest (RFC 1321) of a file, an open file or a buffer, as 32 lowercase hex characters.
class QDX_API CMD5 {
public:
    // Whole file; throws std::system_error when it cannot be opened or read.
    static std::string GetMD5(const std::string& path);
    // From the descriptor's current position to its end; throws std::system_error on a read error.
    static std::string GetMD5(int fd);
    static std::string GetMD5(const BYTE* data, UINT length);

    CMD5() { Reset(); }
    virtual ~CMD5() = default;

    void Reset();
    void Update(const std::vector<BYTE>& bytes) { Update(bytes.data(), static_cast<ULONG>(bytes.size())); }
    // Finishes the digest; the object is not reset, so later input continues from this state.
    std::string Final();
    void GetDigest(std::vector<BYTE>& digest) const { digest.assign(m_lpszMD5, m_lpszMD5 + 16); }

protected:
    void Update(const BYTE* data, ULONG length);
    void Transform(const BYTE block[64]);
    static void ByteToDWord(DWORD* output, const BYTE* input, UINT length);
    static void DWordToByte(BYTE* output, const DWORD* input, UINT length);
    static DWORD RotateLeft(DWORD x, int n) { return (x << n) | (x >> (32 - n)); }
    static void FF(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, DWORD s, DWORD t);
    static void GG(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, DWORD s, DWORD t);
    static void HH(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, DWORD s, DWORD t);
    static void II(DWORD& a, DWORD b, DWORD c, DWORD d, DWORD x, DWORD s, DWORD t);

    BYTE m_lpszBuffer[64];
    BYTE m_lpszMD5[16];
    DWORD m_nCount[2];
    DWORD m_lMD5[4];
};
