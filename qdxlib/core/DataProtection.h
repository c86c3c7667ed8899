#pragma once
#include <string>

#include "QdxTypes.h"

// Protection of stored secrets (the passwords of a profile file): libsodium crypto_secretbox with a
// random per-user key kept in <config>/Kestrine/Trafalyx.key (mode 0600, created on first use).
// The stored form is kProtectedMarker followed by the Base64 text of nonce + sealed bytes; any text
// without the marker is taken as the secret itself.
class QDX_API CDataProtection {
public:
    static constexpr const char* kProtectedMarker = "QDXPROT1:";

    // Path of the key file; UserConfigDir decides the folder at every call (empty: no home known).
    // A key file, or a folder on its way, that another user owns or can write is neither read nor
    // made: Protect and Unprotect then fail with the reason.
    static std::string KeyPath();

    // Empty text stays empty. FALSE (with the reason) when no key can be read or created.
    static BOOL Protect(const std::string& plain, std::string& stored, std::string* error = nullptr);
    // Text without the marker comes back as it is. FALSE (with the reason) when a marked text cannot
    // be opened: damaged, or sealed with another key.
    static BOOL Unprotect(const std::string& stored, std::string& plain, std::string* error = nullptr);
    static BOOL IsProtected(const std::string& stored);
};
