#pragma once
#include <string>
#include <vector>

#include "QdxTypes.h"

// The per-user settings, kept as an INI file (sections of Name=Value lines). Every call reads the
// file afresh; every change rewrites it atomically. Values are single lines: a value or name holding
// CR, LF or NUL is refused. A file, or a folder on its way, that another user owns or can write is
// not used (see CheckPrivateFolder): reads then find nothing, changes fail, and GetError says why.
class QDX_API CSettingsStore {
public:
    explicit CSettingsStore(std::string path) : m_strPath(std::move(path)) {}

    // The program's settings: <config>/Kestrine/Trafalyx.ini (see UserConfigDir).
    static CSettingsStore AppSettings();
    // The library's settings (verbose-mode flag): <config>/QDX/qdx.ini.
    static CSettingsStore QdxSettings();

    const std::string& GetPath() const { return m_strPath; }
    // Why the last read or change could not use the file; empty when it could.
    const std::string& GetError() const { return m_strError; }
    // Why the file cannot be used now; empty when it can (or is absent).
    std::string Refusal() const;

    bool ReadString(const std::string& section, const std::string& name, std::string& value) const;
    std::string GetString(const std::string& section, const std::string& name, const std::string& def) const;
    bool ReadInt(const std::string& section, const std::string& name, int& value) const;
    int GetInt(const std::string& section, const std::string& name, int def) const;
    // Names of the values in a section, in file order.
    std::vector<std::string> GetValueNames(const std::string& section) const;

    bool SetString(const std::string& section, const std::string& name, const std::string& value);
    bool SetInt(const std::string& section, const std::string& name, int value);
    // True when the value is gone afterwards (also when it never existed).
    bool DeleteValue(const std::string& section, const std::string& name);
    bool DeleteSection(const std::string& section);

private:
    struct Entry {
        std::string name, value;
    };
    struct Section {
        std::string name;
        std::vector<Entry> entries;
    };
    bool Load(std::vector<Section>& sections) const;
    bool Save(const std::vector<Section>& sections) const;

    std::string Folder() const;

    std::string m_strPath;
    mutable std::string m_strError;
};
