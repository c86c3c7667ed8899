/*
 * Shows errors in message boxes and offers small helpers for files, delimited lists and message
 * text. The overload for exceptions hands its text to the one for strings, which cuts it to
 * length; the box itself is left to ShowMessage. The helpers keep no state between calls.
 */
#include "MessageHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstring>
#include <filesystem>

#include "Notifier.h"

namespace {
constexpr size_t kMaxExceptionText = 512;
}

int ShowExceptionMessage(const char* caption, const std::string& text) {
    return ShowMessage(text.substr(0, kMaxExceptionText), caption ? caption : "", MB_OK);
}

int ShowExceptionMessage(const char* caption, const std::exception& e) {
    const char* what = e.what();
    return ShowExceptionMessage(caption, std::string(what ? what : ""));
}

void ShowLastErrorMessage(int error) {
    if (error == 0) return;
    char buf[256];
    // The GNU strerror_r returns the text (its own "Unknown error N" for codes without one).
    const char* text = strerror_r(error, buf, sizeof buf);
    std::string message = text && *text ? text : "Unknown error " + std::to_string(error);
    ShowMessage(message, "Error", MB_OK | MB_ICONINFORMATION);
}

BOOL FileExists(const char* path) {
    if (!path || !*path) return FALSE;
    // O_NONBLOCK keeps the open from waiting for a writer when the path names a FIFO. Whatever
    // opens and is not a folder counts as a file here.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return FALSE;
    struct stat st;
    bool regular = fstat(fd, &st) == 0 && !S_ISDIR(st.st_mode);
    ::close(fd);
    return regular ? TRUE : FALSE;
}

BOOL GetToken(std::string& source, std::string& item, char delimiter) {
    item.clear();
    if (source.empty()) return FALSE;
    // With ',' as delimiter, "a,,b" gives "a", "" and "b" before the call that returns FALSE.
    size_t pos = source.find(delimiter);
    if (pos == std::string::npos) {
        item.swap(source);
        source.clear();
    } else {
        item.assign(source, 0, pos);
        source.erase(0, pos + 1);
    }
    return TRUE;
}

std::string WithReason(const std::string& message, const std::string& reason) {
    return reason.empty() ? message : message + "\n" + reason;
}

// As a default argument, errno is read at the call, before the work in here can change it.
std::string FileErrorText(const char* what, const std::string& path, int error) {
    std::error_code ec;
    const std::filesystem::path full = std::filesystem::absolute(path, ec);
    return std::string("Cannot ") + what + " " + (ec ? path : full.string()) + ": " + std::strerror(error);
}

void ReplaceAll(std::string& text, std::string_view from, std::string_view to) {
    // An empty `from` would be found at every position without moving pos on, and the loop would
    // not end.
    if (from.empty() || text.find(from) == std::string::npos) return;
    std::string out;
    out.reserve(text.size() + to.size());
    size_t pos = 0;
    for (size_t hit; (hit = text.find(from, pos)) != std::string::npos; pos = hit + from.size()) {
        out.append(text, pos, hit - pos);
        out += to;
    }
    out.append(text, pos, std::string::npos);
    text.swap(out);
}
