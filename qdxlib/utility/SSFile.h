#pragma once
#include <string>

#include "OleStreamFile.h"
#include "Storage.h"

// A compound file with a stack of entered sub-storages; elements are made, opened and removed in the
// current (innermost entered) storage.
class QDX_API CSSFile {
public:
    struct StorageNode {
        IStorage* storage;
        StorageNode* next;
    };

    CSSFile() = default;
    virtual ~CSSFile();
    CSSFile(const CSSFile&) = delete;
    CSSFile& operator=(const CSSFile&) = delete;

    bool OpenSSFile(const std::string& fileName, DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
    bool CreateSSFile(const std::string& fileName,
                      DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
    IStorage* Attach(IStorage* storage);
    // Releases everything; a file opened for writing in direct mode is written back first.
    void Close();
    IStorage* Detach();
    // Writes the file back now; false when that fails (the file on disk then stays as it was).
    bool Commit();

    bool DestroyElement(const std::string& name);
    bool CreateStorage(const std::string& name, bool enter = true,
                       DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
    bool EnterStorage(const std::string& name, DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
    bool ExitStorage();
    bool CreateStream(const std::string& name, COleStreamFile& stream,
                      DWORD mode = STGM_CREATE | STGM_READWRITE | STGM_SHARE_EXCLUSIVE);
    bool OpenStream(const std::string& name, COleStreamFile& stream,
                    DWORD mode = STGM_READWRITE | STGM_SHARE_EXCLUSIVE);

    bool IsOpen() const { return m_bOpen; }
    std::string GetFilename() const { return m_strFilename; }
    std::string GetPath(const std::string& separator) const;
    IStorage* GetCurrentStorage() const { return m_pStgStack ? m_pStgStack->storage : nullptr; }
    IStorage* GetRootStorage() const { return m_pRootStg; }

protected:
    bool OpenRoot(const std::string& fileName, bool create, DWORD mode);
    void PushStorage(IStorage* storage);

    bool m_bOpen = false;
    std::string m_strFilename;
    IStorage* m_pRootStg = nullptr;
    StorageNode* m_pStgStack = nullptr;
};
