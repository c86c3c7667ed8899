#pragma once
#include <memory>
#include <string>
#include <vector>

#include "QdxTypes.h"

// One script definition file (.sdf): where the tracking scripts of one server technology can live,
// how they are made executable, the HTML the site's pages need, and the scripts themselves.
class CScriptDef {
public:
    CScriptDef() = default;
    virtual ~CScriptDef() = default;

    // Reads one definition file; TRUE when it has a description and at least one body line.
    BOOL Load(const char* path);
    // Writes the section "script TRAFALYX<kind>" to a file in the private script folder.
    // localPath receives that file's path, remoteName "TRAFALYX<kind><extension>".
    // FALSE when the kind has no section or the file cannot be created.
    BOOL WriteScript(const char* kind, std::string& localPath, std::string& remoteName) const;
    // The text WriteScript writes: the section's lines trimmed, each ended by LF. FALSE when the kind
    // has no section.
    BOOL ScriptText(const char* kind, std::string& text) const;

    std::vector<std::string> m_arrLines;
    std::string m_strDescription;
    std::string m_strDate;
    std::string m_strChmod;
    std::string m_strExtension;
    std::string m_strPreferredFolder;
    std::string m_strPreferredUrl;
    std::string m_strInsertText;
};

using CScriptDefList = std::vector<std::unique_ptr<CScriptDef>>;

// Loads every "*.sdf" (any letter case) of the definition folder in file-name order. One invalid
// file discards them all. Returns the number loaded; 0 means failure.
int LoadScriptDefinitions(CScriptDefList& defs, const char* folder = nullptr);
void ClearScriptDefinitions(CScriptDefList& defs);

// "<application folder>/ScriptDef" unless overridden (tests point it at a folder of their own; ""
// restores the default). Also the home of the clear picture uploaded next to the scripts.
std::string GetScriptDefFolder();
void SetScriptDefFolder(const std::string& folder);

// A folder only this process can enter (mode 0700), created on first use and removed at exit.
// Script files are written here before upload. "" when it cannot be created.
const std::string& GetPrivateScriptFolder();
