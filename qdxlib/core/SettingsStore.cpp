/*
 * Keeps settings in an INI file, handled in memory as an ordered list of sections holding ordered
 * name and value pairs. Load checks the folder and the file, then parses the whole text; lookups
 * scan the result, while changes edit it and pass it to Save, which writes everything back.
 * Nothing parsed is kept between calls. The error text is the shared state: Load clears it first,
 * and Load or Save fills it when the file cannot be used.
 */
#include "SettingsStore.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "AtomicFile.h"
#include "UserFolder.h"

namespace {
bool IsSingleLine(const std::string& s) {
    // The explicit length 3 keeps the NUL in the search set; built from the bare literal, the
    // string would end before it.
    return s.find_first_of(std::string("\r\n\0", 3)) == std::string::npos;
}

// The one text for a refused settings file, on reads and changes alike.
std::string Unused(const std::string& path, const std::string& why) {
    // The path is empty when no home folder is known, so the message then names no file.
    return (path.empty() ? std::string("The settings are not used: ")
                         : "The settings file " + path + " is not used: ") +
           why + ".";
}
}  // namespace

CSettingsStore CSettingsStore::AppSettings() {
    return CSettingsStore(UserConfigPath("Kestrine/Trafalyx.ini"));
}

CSettingsStore CSettingsStore::QdxSettings() {
    return CSettingsStore(UserConfigPath("QDX/qdx.ini"));
}

// "/a/b.ini" gives "/a", "/b.ini" gives "/", and a bare "b.ini" gives ".". An empty path stays
// empty, which CheckPrivateFolder refuses with its own reason.
std::string CSettingsStore::Folder() const {
    const size_t slash = m_strPath.rfind('/');
    if (slash == std::string::npos) return m_strPath.empty() ? "" : ".";
    return slash == 0 ? "/" : m_strPath.substr(0, slash);
}

// Runs a full Load and drops the sections; as a side effect GetError afterwards gives the same
// text.
std::string CSettingsStore::Refusal() const {
    std::vector<Section> sections;
    Load(sections);
    return m_strError;
}

// True with no sections means an empty store, false means a store that must not be used. Changes
// rely on the difference: they save only after true, so a refused or unreadable file is not
// replaced by a nearly empty one.
bool CSettingsStore::Load(std::vector<Section>& sections) const {
    sections.clear();
    m_strError.clear();
    std::string why;
    const int folder = CheckPrivateFolder(Folder(), false, why);
    if (folder < 0) {
        m_strError = Unused(m_strPath, why);
        return false;
    }
    if (folder == 0) return true;  // no folder yet: an empty store
    std::string text;
    struct stat st;
    // A missing file is an empty store; one that exists but cannot be read must not be overwritten.
    if (!ReadWholeFile(m_strPath, text, &st)) {
        if (errno == ENOENT) return true;
        m_strError = "The settings file " + m_strPath + " cannot be read: " + std::strerror(errno) + ".";
        return false;
    }
    why = PrivateFileRefusal(m_strPath, st);
    // Checked before parsing, so no text from a refused file reaches the sections.
    if (!why.empty()) {
        m_strError = Unused(m_strPath, why);
        return false;
    }
    size_t pos = 0;
    while (pos < text.size()) {
        size_t end = text.find('\n', pos);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(pos, end - pos);
        // After a last line without a newline this lands one past the end, which also stops the
        // loop.
        pos = end + 1;
        // Lets files with CR LF line ends read the same; Save writes plain LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Comments and lines without "=" are not stored, so the next Save leaves them out.
        if (line.empty() || line[0] == ';' || line[0] == '#') continue;
        if (line[0] == '[') {
            size_t close = line.find(']');
            // "[a]x" gives the name "a"; with no closing bracket the rest of the line is the name.
            sections.push_back(
                {line.substr(1, close == std::string::npos ? std::string::npos : close - 1), {}});
            continue;
        }
        size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        // Entries above the first header go into a section with an empty name, which Save writes
        // without a header so that they read back the same way.
        if (sections.empty()) sections.push_back({"", {}});
        // Splits at the first "=", so "a=b=c" is name "a" with value "b=c". Blanks around either
        // part are kept.
        sections.back().entries.push_back({line.substr(0, eq), line.substr(eq + 1)});
    }
    return true;
}

bool CSettingsStore::Save(const std::vector<Section>& sections) const {
    std::string text;
    for (const Section& s : sections) {
        if (!s.name.empty()) text += "[" + s.name + "]\n";
        for (const Entry& e : s.entries) text += e.name + "=" + e.value + "\n";
        text += "\n";
    }
    std::string why;
    // Unlike Load, this creates missing folders, so the first change sets up the store.
    if (CheckPrivateFolder(Folder(), true, why) < 0) {
        m_strError = Unused(m_strPath, why);
        return false;
    }
    if (!WriteFileAtomic(m_strPath, text, 0600, &why)) {
        m_strError = "The settings cannot be saved: " + why + ".";
        return false;
    }
    return true;
}

bool CSettingsStore::ReadString(const std::string& section, const std::string& name,
                                std::string& value) const {
    std::vector<Section> sections;
    if (!Load(sections)) return false;
    // The first match in file order wins; when a section name occurs twice, the search goes on
    // into the later one.
    for (const Section& s : sections)
        if (s.name == section)
            for (const Entry& e : s.entries)
                if (e.name == name) {
                    value = e.value;
                    return true;
                }
    return false;
}

// A value stored as empty text is returned as empty; the default stands in only when nothing could
// be read.
std::string CSettingsStore::GetString(const std::string& section, const std::string& name,
                                      const std::string& def) const {
    std::string value;
    return ReadString(section, name, value) ? value : def;
}

bool CSettingsStore::ReadInt(const std::string& section, const std::string& name, int& value) const {
    std::string text;
    if (!ReadString(section, name, text) || text.empty()) return false;
    char* end = nullptr;
    // strtol reports overflow only through errno and leaves it alone on success, so it must be
    // cleared first.
    errno = 0;
    // Base 0 takes the prefixes too: "0x10" gives 16 and "010" gives 8.
    long v = std::strtol(text.c_str(), &end, 0);
    // Text after the number is refused, as in "12x". The upper limit admits unsigned 32-bit
    // values, which the cast below wraps: "4294967295" is read as -1.
    if (errno != 0 || *end != '\0' || v < -2147483648L || v > 4294967295L) return false;
    value = static_cast<int>(static_cast<long long>(v));
    return true;
}

int CSettingsStore::GetInt(const std::string& section, const std::string& name, int def) const {
    int value = def;
    return ReadInt(section, name, value) ? value : def;
}

std::vector<std::string> CSettingsStore::GetValueNames(const std::string& section) const {
    std::vector<std::string> names;
    std::vector<Section> sections;
    // The result can be ignored, because a failed Load leaves the list empty.
    Load(sections);
    for (const Section& s : sections)
        if (s.name == section)
            for (const Entry& e : s.entries) names.push_back(e.name);
    return names;
}

bool CSettingsStore::SetString(const std::string& section, const std::string& name,
                               const std::string& value) {
    // A name starting like a section header or a comment, or a value outside any section, would not
    // read back.
    if (!IsSingleLine(section) || !IsSingleLine(name) || !IsSingleLine(value) || name.empty() ||
        section.empty() || name.find('=') != std::string::npos || section.find(']') != std::string::npos ||
        std::string("[;#").find(name[0]) != std::string::npos)
        return false;
    std::vector<Section> sections;
    if (!Load(sections)) return false;
    for (Section& s : sections)
        if (s.name == section) {
            for (Entry& e : s.entries)
                if (e.name == name) {
                    e.value = value;
                    return Save(sections);
                }
            s.entries.push_back({name, value});
            return Save(sections);
        }
    // A new section goes at the end, so what is already in the file keeps its order.
    sections.push_back({section, {{name, value}}});
    return Save(sections);
}

bool CSettingsStore::SetInt(const std::string& section, const std::string& name, int value) {
    return SetString(section, name, std::to_string(value));
}

bool CSettingsStore::DeleteValue(const std::string& section, const std::string& name) {
    std::vector<Section> sections;
    if (!Load(sections)) return false;
    for (Section& s : sections)
        if (s.name == section)
            for (size_t i = 0; i < s.entries.size(); ++i)
                if (s.entries[i].name == name) {
                    // Erasing shifts the entries the loops are walking, so the method returns
                    // straight after it.
                    s.entries.erase(s.entries.begin() + static_cast<long>(i));
                    return Save(sections);
                }
    // Nothing matched, so the file is not rewritten.
    return true;
}

// Removes the first section of that name with all its entries; a missing one counts as success
// without a write.
bool CSettingsStore::DeleteSection(const std::string& section) {
    std::vector<Section> sections;
    if (!Load(sections)) return false;
    for (size_t i = 0; i < sections.size(); ++i)
        if (sections[i].name == section) {
            sections.erase(sections.begin() + static_cast<long>(i));
            return Save(sections);
        }
    return true;
}
