#include "QdxUtility.h"

#include <unistd.h>

#include <cstring>
#include <string>

#include "SettingsStore.h"

char CQdxUtility::m_PathHolder[PATH_MAX];

// A path that does not fit is given as empty, never cut: a cut path names some other file.
static void Hold(char* holder, const std::string& text) {
    const size_t n = text.size() < PATH_MAX ? text.size() : 0;
    std::memcpy(holder, text.data(), n);
    holder[n] = '\0';
}

const char* CQdxUtility::GetAppExecutable() {
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf);
    const bool whole = n > 0 && static_cast<size_t>(n) < sizeof buf;
    Hold(m_PathHolder, whole ? std::string(buf, static_cast<size_t>(n)) : std::string());
    return m_PathHolder;
}

const char* CQdxUtility::GetAppDir() {
    std::string exe = GetAppExecutable();
    size_t slash = exe.rfind('/');
    // The root folder keeps its "/" so that the result still names a folder.
    std::string dir = slash == std::string::npos ? std::string() : exe.substr(0, slash == 0 ? 1 : slash);
    Hold(m_PathHolder, dir);
    return m_PathHolder;
}

int CQdxUtility::GetVerboseFlag() {
    int value = 0;
    if (!CSettingsStore::QdxSettings().ReadInt("QDX", "VerboseMode", value)) return 0;
    return value;
}

void CQdxUtility::SetVerboseFlag(int flag) {
    CSettingsStore::QdxSettings().SetInt("QDX", "VerboseMode", flag);
}
