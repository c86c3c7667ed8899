/*
 * Turns definition files into keyword fields and body lines, and cuts single scripts out of those
 * lines. LoadScriptDefinitions lists and sorts the files of a folder and runs Load on each; later
 * WriteScript takes a section from ScriptText and puts it into the private folder. Two pieces of
 * state last for the whole process: the overriding definition folder and the private folder, which
 * is made on first use.
 */
#include "ScriptDef.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "AsciiCase.h"
#include "MessageHelpers.h"
#include "QdxUtility.h"

namespace {

bool IsBlank(char c) {
    // The cast matters: isspace is undefined for negative values, which bytes above 127 have where
    // char is signed.
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string TrimLeft(const std::string& s) {
    size_t i = 0;
    while (i < s.size() && IsBlank(s[i])) ++i;
    return s.substr(i);
}

std::string Trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && IsBlank(s[b])) ++b;
    while (e > b && IsBlank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        // write may take only part of the data, so each round goes on after the bytes already
        // written; a result of 0 counts as failure, or the loop could spin forever.
        ssize_t n = write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string g_strScriptDefFolder;

// Owns one temporary folder and removes it with its contents on destruction. An empty path means
// that there is none.
struct PrivateFolder {
    std::string path;
    PrivateFolder() { Create(); }
    void Create() {
        path.clear();
        const char* tmp = std::getenv("TMPDIR");
        std::string tmpl = std::string(tmp && *tmp ? tmp : "/tmp") + "/trafalyx-XXXXXX";
        // mkdtemp replaces the X's in tmpl's own buffer, so tmpl holds the real name afterwards;
        // on failure path stays empty.
        if (mkdtemp(tmpl.data())) path = tmpl;  // mkdtemp creates it with mode 0700
    }
    ~PrivateFolder() {
        if (path.empty()) return;
        std::error_code ec;
        std::filesystem::remove_all(path, ec);
    }
};

}  // namespace

BOOL CScriptDef::Load(const char* path) {
    std::ifstream in(path, std::ios::binary);
    // A file that cannot be opened leaves the earlier contents of the object as they were, since
    // the fields are cleared only after this.
    if (!in) return FALSE;

    m_strDescription.clear();
    m_strDate.clear();
    m_strChmod.clear();
    m_strPreferredFolder.clear();
    m_strExtension.clear();
    m_strPreferredUrl.clear();
    m_strInsertText.clear();
    m_arrLines.clear();

    struct Keyword {
        const char* name;
        std::string CScriptDef::*field;
    };
    static const Keyword keywords[] = {
        {"description:", &CScriptDef::m_strDescription},
        {"date:", &CScriptDef::m_strDate},
        {"chmod:", &CScriptDef::m_strChmod},
        {"inserttext:", &CScriptDef::m_strInsertText},
        {"extension:", &CScriptDef::m_strExtension},
        {"preferredfolder:", &CScriptDef::m_strPreferredFolder},
        {"preferredurl:", &CScriptDef::m_strPreferredUrl},
    };

    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Only a ";" in the first column makes a comment; an indented one is kept as a body line.
        if (!line.empty() && line[0] == ';') continue;
        // The lower-case copy serves only to find the keyword; the value is cut from the line
        // itself and keeps its case.
        std::string key = AsciiLower(TrimLeft(line));
        const Keyword* hit = nullptr;
        for (const Keyword& k : keywords) {
            if (key.compare(0, std::strlen(k.name), k.name) == 0) {
                hit = &k;
                break;
            }
        }
        if (!hit) {
            m_arrLines.push_back(line);
            continue;
        }
        size_t len = std::strlen(hit->name);
        // Both trims drop the same leading blanks, so len fits either text: "  Chmod: 755 " stores
        // "755". A keyword with nothing after it leaves the field unchanged, and a later line with
        // a value replaces an earlier one.
        if (key.size() > len) this->*(hit->field) = TrimLeft(Trim(line).substr(len));
    }
    // Done after the loop because the extension line may come after the insert text.
    ReplaceAll(m_strInsertText, "%EXTEN%", m_strExtension);
    return !m_strDescription.empty() && !m_arrLines.empty();
}

BOOL CScriptDef::ScriptText(const char* kind, std::string& text) const {
    const std::string marker = "script TRAFALYX" + std::string(kind ? kind : "");
    bool started = false;
    text.clear();
    for (const std::string& raw : m_arrLines) {
        std::string line = Trim(raw);
        if (EqualNoCase(line, marker)) {
            // A second start begins the section again.
            text.clear();
            started = true;
        } else if (started && EqualNoCase(line, "EndScript")) {
            return TRUE;
        } else if (started) {
            text += line + "\n";
        }
    }
    // A section that runs to the end of the file without "EndScript" still counts.
    return started;
}

BOOL CScriptDef::WriteScript(const char* kind, std::string& localPath, std::string& remoteName) const {
    remoteName = "TRAFALYX" + std::string(kind ? kind : "") + m_strExtension;
    // The name comes from a data file: it must stay a plain file name inside the private folder.
    const std::string& folder = GetPrivateScriptFolder();
    if (folder.empty() || remoteName.find('/') != std::string::npos ||
        remoteName.find('\0') != std::string::npos)
        return FALSE;
    localPath = folder + "/" + remoteName;
    std::string text;
    // The section is looked up before the file is opened, so an unknown kind leaves no empty file
    // behind.
    if (!ScriptText(kind, text)) return FALSE;
    // O_TRUNC replaces the script of an earlier call, while O_NOFOLLOW makes the open fail if the
    // name is a symbolic link.
    int fd = open(localPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return FALSE;
    const bool written = WriteAll(fd, text);
    // close comes first in the condition so that it runs even after a failed write; its own result
    // counts too, as it can report a late write error.
    return close(fd) == 0 && written;
}

int LoadScriptDefinitions(CScriptDefList& defs, const char* folder) {
    const std::string dir = folder ? std::string(folder) : GetScriptDefFolder();
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code forms report a missing or unreadable folder through ec instead of throwing,
    // and ec then ends the loop.
    for (std::filesystem::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        std::string name = it->path().filename().string();
        // A file named just ".sdf" is skipped, having no name before the extension; "A.SDF" passes
        // with its five characters.
        if (name.size() <= 4 || AsciiLower(name.substr(name.size() - 4)) != ".sdf") continue;
        if (!it->is_regular_file(ec)) continue;
        names.push_back(name);
    }
    // The directory order is arbitrary here; the order of the definitions decides which one is
    // tried first, so make it stable.
    std::sort(names.begin(), names.end());
    for (const std::string& name : names) {
        auto def = std::make_unique<CScriptDef>();
        if (!def->Load((dir + "/" + name).c_str())) {
            ClearScriptDefinitions(defs);
            return 0;
        }
        defs.push_back(std::move(def));
    }
    return static_cast<int>(defs.size());
}

void ClearScriptDefinitions(CScriptDefList& defs) {
    defs.clear();
}

std::string GetScriptDefFolder() {
    if (!g_strScriptDefFolder.empty()) return g_strScriptDefFolder;
    return std::string(CQdxUtility::GetAppDir()) + "/ScriptDef";
}

void SetScriptDefFolder(const std::string& folder) {
    g_strScriptDefFolder = folder;
}

const std::string& GetPrivateScriptFolder() {
    static PrivateFolder folder;
    // A long run may outlive a clean-up of the temporary folder.
    struct stat st;
    // lstat does not follow links, so a symbolic link in the folder's place is not accepted and a
    // new folder is made. This also retries after a failed creation. The path can therefore change
    // between calls, and callers should ask for it each time.
    if (folder.path.empty() || lstat(folder.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) folder.Create();
    return folder.path;
}
