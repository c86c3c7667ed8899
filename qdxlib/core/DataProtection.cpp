/*
 * Seals secrets with a per-user key and turns the result into marked Base64 text, and reverses
 * this. Protect and Unprotect both initialise libsodium and get the key through GetKey, which
 * reads the file and, for Protect only, creates it when it is absent. The key is loaded anew for
 * each operation and wiped from the local buffers after use. On failure the output text is left as
 * it was and the reason goes to error, when given.
 */
#include "DataProtection.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "UserFolder.h"

namespace {
constexpr size_t kKeySize = crypto_secretbox_KEYBYTES;

// sodium_init returns 1 when the library is already initialised, so repeated calls are fine and
// only a negative result is a failure.
bool Init(std::string* error) {
    if (sodium_init() < 0) {
        if (error) *error = "The cryptography library could not be initialised.";
        return false;
    }
    return true;
}

// Returns false so that callers can report and leave in one statement.
bool SetError(std::string* error, const std::string& text) {
    if (error) *error = text;
    return false;
}

// "/a/b.key" gives "/a"; a path without a slash, the empty one included, comes back whole.
std::string KeyFolder(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string KeyFileName(const std::string& path) {
    return path.empty() ? "The key file" : "The key file " + path;
}

// Reads the key; 1 = read, 0 = no key file, -1 = unusable key file. A key that another user could
// have placed or changed is never used: what it sealed would not be secret.
int ReadKey(const std::string& path, unsigned char key[kKeySize], std::string* error) {
    std::string why;
    const int folder = CheckPrivateFolder(KeyFolder(path), false, why);
    if (folder == 0) return 0;
    if (folder < 0) {
        SetError(error, KeyFileName(path) + " is not used: " + why + ".");
        return -1;
    }
    // O_NOFOLLOW makes a symbolic link under the key's name an error. Only ENOENT counts as "no
    // key file"; other errors give -1, so GetKey does not go on to create a key.
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) {
        if (errno == ENOENT) return 0;
        SetError(error, "The key file " + path + " cannot be read: " + std::strerror(errno));
        return -1;
    }
    struct stat st;
    // The attributes come from the open descriptor, so the checks apply to the very file that is
    // read, even if the name is changed meanwhile.
    if (fstat(fd, &st) != 0) {
        SetError(error, "The key file " + path + " cannot be read: " + std::strerror(errno));
        ::close(fd);
        return -1;
    }
    why = PrivateFileRefusal(path, st);
    if (!why.empty()) {
        SetError(error, "The key file " + path + " is not used: " + why + ".");
        ::close(fd);
        return -1;
    }
    // One byte more than a key, to detect files that are too long: with a 32-byte key, a longer
    // file gives got = 33 and a truncated one less than 32, and both are refused as damaged.
    unsigned char buf[kKeySize + 1];
    size_t got = 0;
    for (;;) {
        ssize_t n = ::read(fd, buf + got, sizeof buf - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
        if (got == sizeof buf) break;
    }
    ::close(fd);
    if (got != kKeySize) {
        sodium_memzero(buf, sizeof buf);
        SetError(error, "The key file " + path + " is damaged.");
        return -1;
    }
    std::memcpy(key, buf, kKeySize);
    sodium_memzero(buf, sizeof buf);
    return 1;
}

// Creates the key file once: written to a private temporary file and linked to its name, so a
// concurrent first use never sees a half-written key; whoever links first wins.
bool CreateKey(const std::string& path, std::string* error) {
    std::string why;
    if (CheckPrivateFolder(KeyFolder(path), true, why) < 0)
        return SetError(error, KeyFileName(path) + " cannot be created: " + why + ".");
    std::string temp = path + ".newXXXXXX";
    int fd = mkostemp(temp.data(), O_CLOEXEC);
    if (fd < 0)
        return SetError(error, "The key file " + path + " cannot be created: " + std::strerror(errno));
    fchmod(fd, 0600);
    unsigned char key[kKeySize];
    crypto_secretbox_keygen(key);
    // A short write counts as a failure. The fsync comes before the link, so the final name is not
    // given to a key that is not yet on disk.
    bool ok = ::write(fd, key, kKeySize) == static_cast<ssize_t>(kKeySize) && fsync(fd) == 0;
    sodium_memzero(key, sizeof key);
    // close stands first so that it runs even when the write failed.
    ok = ::close(fd) == 0 && ok;
    // Unlike rename, link does not replace an existing name. If two processes create a key
    // together, the later one gets EEXIST, drops its own key and still succeeds.
    if (ok && ::link(temp.c_str(), path.c_str()) != 0 && errno != EEXIST) ok = false;
    // Saved because the unlink may change errno before the message is built.
    int saved = errno;
    ::unlink(temp.c_str());
    if (!ok) return SetError(error, "The key file " + path + " cannot be created: " + std::strerror(saved));
    return true;
}

bool GetKey(bool create, unsigned char key[kKeySize], std::string* error) {
    std::string path = CDataProtection::KeyPath();
    int r = ReadKey(path, key, error);
    if (r == 0 && create) {
        if (!CreateKey(path, error)) return false;
        // Read back rather than taken from CreateKey, since the file may hold the key of another
        // process that linked first.
        r = ReadKey(path, key, error);
    }
    if (r == 0) return SetError(error, "The key file " + path + " does not exist.");
    // For -1 the reason was already set by ReadKey.
    return r > 0;
}
}  // namespace

std::string CDataProtection::KeyPath() {
    return UserConfigPath("Kestrine/Trafalyx.key");
}

BOOL CDataProtection::IsProtected(const std::string& stored) {
    // Text shorter than the marker compares unequal, so it counts as unprotected.
    return stored.compare(0, std::strlen(kProtectedMarker), kProtectedMarker) == 0;
}

BOOL CDataProtection::Protect(const std::string& plain, std::string& stored, std::string* error) {
    // Needs neither library nor key; Unprotect returns the empty text unchanged because it has no
    // marker.
    if (plain.empty()) {
        stored.clear();
        return TRUE;
    }
    if (!Init(error)) return FALSE;
    unsigned char key[kKeySize];
    if (!GetKey(true, key, error)) return FALSE;
    // Layout: nonce (24 bytes), then authentication tag (16) and ciphertext. Ten bytes of text
    // make a box of 50. The nonce is random for each call, so equal secrets give different stored
    // texts.
    std::vector<unsigned char> box(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + plain.size());
    randombytes_buf(box.data(), crypto_secretbox_NONCEBYTES);
    crypto_secretbox_easy(box.data() + crypto_secretbox_NONCEBYTES,
                          reinterpret_cast<const unsigned char*>(plain.data()), plain.size(), box.data(),
                          key);
    sodium_memzero(key, sizeof key);
    // The encoded length includes a terminating NUL: 50 bytes need 68 characters, so 69 are
    // allocated and the resize below drops the last.
    std::string b64(sodium_base64_ENCODED_LEN(box.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(b64.data(), b64.size(), box.data(), box.size(), sodium_base64_VARIANT_ORIGINAL);
    b64.resize(std::strlen(b64.c_str()));
    stored = kProtectedMarker + b64;
    return TRUE;
}

BOOL CDataProtection::Unprotect(const std::string& stored, std::string& plain, std::string* error) {
    if (!IsProtected(stored)) {
        plain = stored;
        return TRUE;
    }
    if (!Init(error)) return FALSE;
    std::string b64 = stored.substr(std::strlen(kProtectedMarker));
    // Nothing after the marker: no buffer to decode into.
    if (b64.empty()) return SetError(error, "A protected password is damaged.");
    // Base64 decoding shrinks the data (four characters to three bytes), so the length of the text
    // is always enough.
    std::vector<unsigned char> box(b64.size());
    size_t len = 0;
    // With no end pointer given, characters left over after the Base64 text make the decoding
    // fail. The length test keeps the subtractions below from wrapping around; exactly 40 bytes
    // would hold an empty secret.
    if (sodium_base642bin(box.data(), box.size(), b64.data(), b64.size(), nullptr, &len, nullptr,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        len < crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES)
        return SetError(error, "A protected password is damaged.");
    unsigned char key[kKeySize];
    // No key is created here: a new one could not open what another key sealed.
    if (!GetKey(false, key, error)) return FALSE;
    std::string out(len - crypto_secretbox_NONCEBYTES - crypto_secretbox_MACBYTES, '\0');
    // The tag is verified before anything is decrypted, so a wrong key and altered bytes both end
    // in a nonzero rc. plain is assigned only after success.
    int rc = crypto_secretbox_open_easy(reinterpret_cast<unsigned char*>(out.data()),
                                        box.data() + crypto_secretbox_NONCEBYTES,
                                        len - crypto_secretbox_NONCEBYTES, box.data(), key);
    sodium_memzero(key, sizeof key);
    if (rc != 0)
        return SetError(error, "A protected password cannot be opened with the key in " + KeyPath() +
                                   " (it was saved with another key, or it is damaged).");
    plain = std::move(out);
    return TRUE;
}
