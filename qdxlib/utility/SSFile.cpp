/*
 * Opens a structured storage file and keeps a stack of the storages entered in it. The bottom node
 * is the root; EnterStorage and CreateStorage push onto the stack, and ExitStorage pops and
 * releases the top. OpenRoot sets m_bOpen, and Close releases the root only when that flag is set,
 * so a root that was merely attached stays with its caller.
 */
#include "SSFile.h"

bool CSSFile::OpenRoot(const std::string& fileName, bool create, DWORD mode) {
    Close();
    IStorage* root = nullptr;
    HRESULT hr = create ? StgCreateDocfile(fileName.c_str(), mode, 0, &root)
                        : StgOpenStorage(fileName.c_str(), nullptr, mode, nullptr, 0, &root);
    if (hr != S_OK) return false;
    m_pRootStg = root;
    m_bOpen = true;
    m_strFilename = fileName;
    m_pStgStack = new StorageNode{root, nullptr};
    return true;
}

bool CSSFile::OpenSSFile(const std::string& fileName, DWORD mode) {
    return OpenRoot(fileName, false, mode);
}

bool CSSFile::CreateSSFile(const std::string& fileName, DWORD mode) {
    return OpenRoot(fileName, true, mode);
}

CSSFile::~CSSFile() {
    Close();
    // An attached root belongs to the caller; only what was entered below it is ours to let go.
    while (ExitStorage()) {
    }
    // Frees the bottom node of an attached root without releasing its storage. After an opened
    // file, Close has already set the pointer to null.
    delete m_pStgStack;
}

// The node takes over the caller's reference, which ExitStorage later releases.
void CSSFile::PushStorage(IStorage* storage) {
    m_pStgStack = new StorageNode{storage, m_pStgStack};
}

// The bottom node has no next, so the root is never popped here; the false it returns ends the
// loops that unwind the stack.
bool CSSFile::ExitStorage() {
    if (!m_pStgStack || !m_pStgStack->next) return false;
    StorageNode* top = m_pStgStack;
    top->storage->Release();
    m_pStgStack = top->next;
    delete top;
    return true;
}

void CSSFile::Close() {
    if (m_bOpen) {
        while (ExitStorage()) {
        }
        if (m_pRootStg) m_pRootStg->Release();
        delete m_pStgStack;
        m_pStgStack = nullptr;
        m_pRootStg = nullptr;
    }
    m_bOpen = false;
    m_strFilename.clear();
}

// The root is not released: its reference passes to the caller, after the storages entered below
// it are let go.
IStorage* CSSFile::Detach() {
    while (ExitStorage()) {
    }
    IStorage* root = m_pRootStg;
    delete m_pStgStack;
    m_pStgStack = nullptr;
    m_pRootStg = nullptr;
    m_bOpen = false;
    m_strFilename.clear();
    return root;
}

// Returns the former root unreleased, so its reference is now the caller's concern.
IStorage* CSSFile::Attach(IStorage* storage) {
    IStorage* previous = m_pRootStg;
    while (ExitStorage()) {
    }
    delete m_pStgStack;
    m_pRootStg = storage;
    m_pStgStack = new StorageNode{storage, nullptr};
    return previous;
}

bool CSSFile::Commit() {
    return m_pRootStg && m_pRootStg->Commit() == S_OK;
}

bool CSSFile::DestroyElement(const std::string& name) {
    IStorage* current = GetCurrentStorage();
    return current && current->DestroyElement(name.c_str()) == S_OK;
}

bool CSSFile::CreateStorage(const std::string& name, bool enter, DWORD mode) {
    IStorage* current = GetCurrentStorage();
    IStorage* made = nullptr;
    if (!current || current->CreateStorage(name.c_str(), mode, 0, 0, &made) != S_OK) return false;
    // Without enter only our reference is dropped; the new storage stays in the file.
    if (enter)
        PushStorage(made);
    else
        made->Release();
    return true;
}

bool CSSFile::EnterStorage(const std::string& name, DWORD mode) {
    IStorage* current = GetCurrentStorage();
    IStorage* opened = nullptr;
    if (!current || current->OpenStorage(name.c_str(), nullptr, mode, nullptr, 0, &opened) != S_OK)
        return false;
    PushStorage(opened);
    return true;
}

// With no current storage the stream keeps what it held; otherwise it drops that even if creation
// fails.
bool CSSFile::CreateStream(const std::string& name, COleStreamFile& stream, DWORD mode) {
    IStorage* current = GetCurrentStorage();
    return current && stream.CreateStream(current, name.c_str(), mode);
}

bool CSSFile::OpenStream(const std::string& name, COleStreamFile& stream, DWORD mode) {
    IStorage* current = GetCurrentStorage();
    return current && stream.OpenStream(current, name.c_str(), mode);
}

std::string CSSFile::GetPath(const std::string& separator) const {
    std::string path;
    // Walks from the innermost storage outwards, putting each name in front, and stops before the
    // root, which the file name stands for. With file a, separator / and storages X then Y
    // entered, path grows from Y/ to X/Y/ and the result is a/X/Y/. A storage whose Stat fails is
    // left out.
    for (StorageNode* node = m_pStgStack; node && node->next; node = node->next) {
        STATSTG stat;
        if (node->storage->Stat(stat) == S_OK) path = stat.name + separator + path;
    }
    return m_strFilename + separator + path;
}
