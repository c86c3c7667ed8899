#include "MessageHelpers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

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
