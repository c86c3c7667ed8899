/*
 * Implements the storage and stream handles on top of one in-memory tree of entries per open file.
 * StgOpenStorage or StgCreateDocfile registers the file in a process-wide table, loads or makes
 * the tree and returns the root handle; the storages and streams reached from it share the same
 * Document and edit its entries directly. Edits mark the Document dirty, and Save turns the whole
 * tree into a file image, on Commit or, in direct mode, when the root is released. Releasing the
 * root closes the Document, after which remaining handles answer STG_E_REVERTED, so streams must
 * be finished before it.
 */
#include "Storage.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>

#include "AtomicFile.h"
#include "CompoundFile.h"

namespace cfb {
struct Document;
}

namespace {
// Files open in this process: one writer, or any number of readers, per file, so that two writers
// cannot overwrite each other's changes; an open that denies reading to others (exclusive or
// deny-read sharing) is the only one.
struct OpenCount {
    int readers = 0, writers = 0, denyingRead = 0;
};
std::mutex g_openMutex;
std::map<std::string, OpenCount> g_openFiles;

// Gives spellings such as /x/./b and /x/b one key. The weak form is needed because a file about to
// be created is registered before it exists; if resolving fails, the path itself is the key.
std::string FileKey(const std::string& path) {
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(path, ec);
    return ec ? path : canonical.string();
}
}  // namespace

namespace cfb {
struct Document {
    ~Document() { Unregister(); }

    // Needs path and writable to be set already. False means a conflict, and the table is then
    // unchanged.
    bool Register(DWORD mode) {
        key = FileKey(path);
        // The sharing values are not separate flags: 0x30 contains the bit of 0x10, so the masked
        // value is compared as a whole. Mode 0x12, for example, gives share 0x10 and denies
        // reading.
        const DWORD share = mode & 0x70;  // the sharing bits
        denyRead = share == STGM_SHARE_EXCLUSIVE || share == STGM_SHARE_DENY_READ;
        std::lock_guard<std::mutex> lock(g_openMutex);
        OpenCount& count = g_openFiles[key];
        const bool open = count.readers + count.writers > 0;
        // With one plain reader open, a second plain reader gets in, but a writer or an exclusive
        // reader is refused. A writer is refused whenever the file is open at all, so deny-write
        // sharing needs no counter.
        if (open && (writable || denyRead || count.writers > 0 || count.denyingRead > 0)) return false;
        // Unregister picks its counters by the same two members, so writable and denyRead must not
        // change while registered.
        ++(writable ? count.writers : count.readers);
        count.denyingRead += denyRead;
        registered = true;
        return true;
    }
    // Runs when the root storage goes and again from the destructor; the registered flag makes the
    // second call do nothing. The destructor alone covers opens that fail after Register.
    void Unregister() {
        if (!registered) return;
        std::lock_guard<std::mutex> lock(g_openMutex);
        auto it = g_openFiles.find(key);
        if (it != g_openFiles.end()) {
            --(writable ? it->second.writers : it->second.readers);
            it->second.denyingRead -= denyRead;
            if (it->second.readers + it->second.writers == 0) g_openFiles.erase(it);
        }
        registered = false;
    }

    std::string key;
    bool registered = false;
    bool denyRead = false;
    std::string path;
    bool writable = false;
    bool transacted = false;
    bool dirty = false;
    bool closed = false;
    std::shared_ptr<Entry> root;

    // Builds the complete image in memory before touching the file. The dirty flag is cleared only
    // after a successful write, so a later Commit tries again after a failure.
    HRESULT Save() {
        std::string image;
        try {
            image = Serialize(*root);
        } catch (const std::bad_alloc&) {
            return STG_E_INSUFFICIENTMEMORY;
        }
        if (!WriteFileAtomic(path, image)) return STG_E_WRITEFAULT;
        dirty = false;
        return S_OK;
    }
};
}  // namespace cfb

namespace {
using cfb::Document;
using cfb::Entry;

constexpr std::uint64_t kMaxStreamSize = 0x7FFFFFFF;

// The low two bits hold the access: 0 reads, 1 writes, 2 does both. The value 3 would count as
// writing here, so the open and create functions refuse it themselves.
bool Writes(DWORD mode) {
    return (mode & 3) != STGM_READ;
}

// The length limit counts UTF-16 units after conversion, not UTF-8 bytes, so a two-byte "é" uses
// one unit. Null, empty and unconvertible names, path-like separators and control characters are
// all STG_E_INVALIDNAME.
HRESULT ConvertName(const char* name, std::u16string& wide) {
    if (!name || !cfb::Utf8ToUtf16(name, wide) || wide.empty() || wide.size() > cfb::kMaxNameLength)
        return STG_E_INVALIDNAME;
    for (char16_t c : wide)
        if (c == u'/' || c == u'\\' || c == u':' || c == u'!' || c < 0x20) return STG_E_INVALIDNAME;
    return S_OK;
}

std::shared_ptr<Entry> NewRoot() {
    auto root = std::make_shared<Entry>();
    root->name = u"Root Entry";
    root->type = cfb::kRoot;
    return root;
}

HRESULT LoadDocument(const std::string& path, std::shared_ptr<Entry>& root) {
    std::string image;
    // errno is looked at straight after the failed read, before another call can change it.
    if (!ReadWholeFile(path, image)) return errno == ENOENT ? STG_E_FILENOTFOUND : STG_E_ACCESSDENIED;
    static const char signature[8] = {'\xD0', '\xCF', '\x11', '\xE0', '\xA1', '\xB1', '\x1A', '\xE1'};
    // The size test comes first so that memcmp has its eight bytes. A wrong start is an invalid
    // header, while a right start with contents that do not parse is a corrupt file.
    if (image.size() < 512 || std::memcmp(image.data(), signature, 8) != 0) return STG_E_INVALIDHEADER;
    return cfb::Parse(image, root) ? S_OK : STG_E_DOCFILECORRUPT;
}

// Saving puts a new file in place of the old one, so the directory must be writable as well as the
// file. A missing file passes, and a bare file name is checked against the current directory.
bool CanReplace(const std::string& path) {
    std::filesystem::path p(path);
    std::string dir = p.has_parent_path() ? p.parent_path().string() : ".";
    return access(dir.c_str(), W_OK) == 0 &&
           (access(path.c_str(), F_OK) != 0 || access(path.c_str(), W_OK) == 0);
}
}  // namespace

// ---- IStream ----

IStream::IStream(std::shared_ptr<Document> doc, std::shared_ptr<Entry> entry, DWORD mode)
    : m_doc(std::move(doc)), m_entry(std::move(entry)), m_mode(mode) {}
IStream::~IStream() = default;

ULONG IStream::AddRef() {
    return ++m_refs;
}
ULONG IStream::Release() {
    // The count is copied first because m_refs no longer exists after the delete.
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

// Run at the start of each operation on the stream. The entry stays in memory through the shared
// pointer even after its removal from the tree, so the removed flag is what tells that it no
// longer belongs to the file.
HRESULT IStream::Check(bool writing) const {
    if (m_doc->closed || m_entry->removed) return STG_E_REVERTED;
    if (writing && !Writes(m_mode)) return STG_E_ACCESSDENIED;
    return S_OK;
}

// Reaching the end is not an error: with 100 bytes of data and position 90, asking for 20 gives 10
// and S_OK, and the next call gives 0 and S_OK. Callers detect the end by the count in read.
HRESULT IStream::Read(void* data, ULONG count, ULONG* read) {
    if (read) *read = 0;
    if (HRESULT hr = Check(false)) return hr;
    if (m_mode & STGM_WRITE) return STG_E_ACCESSDENIED;
    const std::string& content = m_entry->data;
    if (m_position >= content.size()) return S_OK;
    size_t n = std::min<std::uint64_t>(count, content.size() - m_position);
    std::memcpy(data, content.data() + m_position, n);
    m_position += n;
    if (read) *read = ULONG(n);
    return S_OK;
}

HRESULT IStream::Write(const void* data, ULONG count, ULONG* written) {
    if (written) *written = 0;
    if (HRESULT hr = Check(true)) return hr;
    if (count == 0) return S_OK;
    // The sum is formed in 64 bits, so a large count cannot wrap round and pass the limit.
    if (m_position + count > kMaxStreamSize) return STG_E_MEDIUMFULL;
    std::string& content = m_entry->data;
    try {
        // A position beyond the end leaves a gap that is filled with zeros: size 10, position 20
        // and 5 bytes written make size 25, with bytes 10 to 19 zero.
        if (content.size() < m_position + count) content.resize(size_t(m_position + count), '\0');
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    std::memcpy(content.data() + m_position, data, count);
    m_position += count;
    m_doc->dirty = true;
    if (written) *written = count;
    return S_OK;
}

HRESULT IStream::Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition) {
    if (HRESULT hr = Check(false)) return hr;
    // An unknown origin becomes -1 and is refused below.
    std::int64_t base = origin == STREAM_SEEK_SET   ? 0
                        : origin == STREAM_SEEK_CUR ? std::int64_t(m_position)
                        : origin == STREAM_SEEK_END ? std::int64_t(m_entry->data.size())
                                                    : -1;
    if (base < 0) return STG_E_INVALIDFUNCTION;
    // Moving before the start is refused, but moving past the end is allowed and changes no size.
    // With 100 bytes, -30 from the end gives position 70.
    if ((move < 0 && -move > base) || (move > 0 && move > std::int64_t(kMaxStreamSize)))
        return STG_E_INVALIDFUNCTION;
    m_position = std::uint64_t(base + move);
    if (newPosition) *newPosition = m_position;
    return S_OK;
}

// Growing adds zeros and shrinking gives the memory back. The position stays where it was, even if
// it now lies past the end.
HRESULT IStream::SetSize(std::uint64_t size) {
    if (HRESULT hr = Check(true)) return hr;
    if (size > kMaxStreamSize) return STG_E_MEDIUMFULL;
    try {
        m_entry->data.resize(size_t(size), '\0');
        m_entry->data.shrink_to_fit();
    } catch (const std::bad_alloc&) {
        return STG_E_INSUFFICIENTMEMORY;
    }
    m_doc->dirty = true;
    return S_OK;
}

HRESULT IStream::Stat(STATSTG& stat) {
    if (HRESULT hr = Check(false)) return hr;
    stat.name = cfb::Utf16ToUtf8(m_entry->name);
    stat.type = STGTY_STREAM;
    stat.size = m_entry->data.size();
    return S_OK;
}

// Writes nothing to disk: stream data already sits in the shared tree, and the storage's Commit
// saves it.
HRESULT IStream::Commit() {
    return Check(false);
}

// ---- IStorage ----

IStorage::IStorage(std::shared_ptr<Document> doc, std::shared_ptr<Entry> entry, DWORD mode, bool root)
    : m_doc(std::move(doc)), m_entry(std::move(entry)), m_mode(mode), m_bRoot(root) {}

// Sub-storages just let go; only the root ends the Document. In transacted mode, changes not
// committed are dropped here.
IStorage::~IStorage() {
    if (!m_bRoot || m_doc->closed) return;
    // Direct mode: what was changed goes to the file when the root is let go.
    if (m_doc->writable && !m_doc->transacted && m_doc->dirty) m_doc->Save();
    // Streams may still hold the Document, so it is marked closed for them and the file is given
    // up at once instead of when the last of them goes.
    m_doc->closed = true;
    m_doc->Unregister();
}

ULONG IStorage::AddRef() {
    return ++m_refs;
}
ULONG IStorage::Release() {
    ULONG left = --m_refs;
    if (left == 0) delete this;
    return left;
}

HRESULT IStorage::Check(bool writing) const {
    if (m_doc->closed || m_entry->removed) return STG_E_REVERTED;
    if (writing && !Writes(m_mode)) return STG_E_ACCESSDENIED;
    return S_OK;
}

// Finding nothing is still S_OK with found null; each caller decides whether absence is an error.
HRESULT IStorage::Lookup(const char* name, std::u16string& wide, std::shared_ptr<Entry>& found) const {
    if (HRESULT hr = ConvertName(name, wide)) return hr;
    found = m_entry->Find(wide);
    return S_OK;
}

// Shared by CreateStream and CreateStorage. With STGM_CREATE an existing element of the same name,
// stream or storage, is removed first, together with its contents; without it the call fails.
HRESULT IStorage::MakeElement(const char* name, DWORD mode, bool storage, std::shared_ptr<Entry>& made) {
    if (HRESULT hr = Check(true)) return hr;
    if ((mode & 3) == 3) return STG_E_INVALIDFLAG;
    std::u16string wide;
    std::shared_ptr<Entry> existing;
    if (HRESULT hr = Lookup(name, wide, existing)) return hr;
    if (existing) {
        if (!(mode & STGM_CREATE)) return STG_E_FILEALREADYEXISTS;
        m_entry->Remove(existing);
    }
    made = std::make_shared<Entry>();
    made->name = wide;
    made->type = storage ? cfb::kStorage : cfb::kStream;
    made->parent = m_entry.get();
    m_entry->children.push_back(made);
    m_doc->dirty = true;
    return S_OK;
}

HRESULT IStorage::CreateStream(const char* name, DWORD mode, DWORD, DWORD, IStream** stream) {
    if (!stream) return STG_E_INVALIDPARAMETER;
    *stream = nullptr;
    std::shared_ptr<Entry> made;
    if (HRESULT hr = MakeElement(name, mode, false, made)) return hr;
    *stream = new IStream(m_doc, made, mode);
    return S_OK;
}

HRESULT IStorage::OpenStream(const char* name, void*, DWORD mode, DWORD, IStream** stream) {
    if (!stream) return STG_E_INVALIDPARAMETER;
    *stream = nullptr;
    // Opening for writing needs a storage that was itself opened for writing.
    if (HRESULT hr = Check(Writes(mode))) return hr;
    if ((mode & 3) == 3 || (mode & STGM_CREATE)) return STG_E_INVALIDFLAG;
    std::u16string wide;
    std::shared_ptr<Entry> found;
    if (HRESULT hr = Lookup(name, wide, found)) return hr;
    if (!found || found->type != cfb::kStream) return STG_E_FILENOTFOUND;
    *stream = new IStream(m_doc, found, mode);
    return S_OK;
}

HRESULT IStorage::CreateStorage(const char* name, DWORD mode, DWORD, DWORD, IStorage** storage) {
    if (!storage) return STG_E_INVALIDPARAMETER;
    *storage = nullptr;
    std::shared_ptr<Entry> made;
    if (HRESULT hr = MakeElement(name, mode, true, made)) return hr;
    *storage = new IStorage(m_doc, made, mode, false);
    return S_OK;
}

HRESULT IStorage::OpenStorage(const char* name, IStorage*, DWORD mode, const char* const*, DWORD,
                              IStorage** storage) {
    if (!storage) return STG_E_INVALIDPARAMETER;
    *storage = nullptr;
    if (HRESULT hr = Check(Writes(mode))) return hr;
    if ((mode & 3) == 3 || (mode & STGM_CREATE)) return STG_E_INVALIDFLAG;
    std::u16string wide;
    std::shared_ptr<Entry> found;
    if (HRESULT hr = Lookup(name, wide, found)) return hr;
    if (!found || found->type != cfb::kStorage) return STG_E_FILENOTFOUND;
    *storage = new IStorage(m_doc, found, mode, false);
    return S_OK;
}

HRESULT IStorage::DestroyElement(const char* name) {
    if (HRESULT hr = Check(true)) return hr;
    std::u16string wide;
    std::shared_ptr<Entry> found;
    if (HRESULT hr = Lookup(name, wide, found)) return hr;
    if (!found) return STG_E_FILENOTFOUND;
    m_entry->Remove(found);
    m_doc->dirty = true;
    return S_OK;
}

HRESULT IStorage::RenameElement(const char* oldName, const char* newName) {
    if (HRESULT hr = Check(true)) return hr;
    std::u16string oldWide, newWide;
    std::shared_ptr<Entry> found, clash;
    if (HRESULT hr = Lookup(oldName, oldWide, found)) return hr;
    if (HRESULT hr = Lookup(newName, newWide, clash)) return hr;
    if (!found) return STG_E_FILENOTFOUND;
    // A new name that finds the element itself is no clash, so renaming to the present name
    // succeeds.
    if (clash && clash != found) return STG_E_FILEALREADYEXISTS;
    found->name = newWide;
    m_doc->dirty = true;
    return S_OK;
}

// Lists direct children only; contents of nested storages need their own call.
HRESULT IStorage::EnumElements(std::vector<STATSTG>& elements) {
    elements.clear();
    if (HRESULT hr = Check(false)) return hr;
    for (const auto& c : m_entry->children) {
        STATSTG s;
        s.name = cfb::Utf16ToUtf8(c->name);
        s.type = c->type == cfb::kStream ? STGTY_STREAM : STGTY_STORAGE;
        s.size = c->data.size();
        elements.push_back(std::move(s));
    }
    return S_OK;
}

HRESULT IStorage::Stat(STATSTG& stat) {
    if (HRESULT hr = Check(false)) return hr;
    // The root reports the file's path instead of its entry name.
    stat.name = m_bRoot ? m_doc->path : cfb::Utf16ToUtf8(m_entry->name);
    stat.type = STGTY_STORAGE;
    stat.size = 0;
    return S_OK;
}

// Called on any storage of the file, this saves the whole Document. Without changes, or with a
// file opened for reading, it succeeds without writing.
HRESULT IStorage::Commit() {
    if (HRESULT hr = Check(false)) return hr;
    if (!m_doc->writable || !m_doc->dirty) return S_OK;
    return m_doc->Save();
}

HRESULT IStorage::Revert() {
    if (HRESULT hr = Check(false)) return hr;
    if (!m_doc->transacted || !m_doc->dirty) return S_OK;
    std::shared_ptr<Entry> root;
    // Loaded before anything is dropped, so when the file cannot be read the present tree stays in
    // use.
    if (HRESULT hr = LoadDocument(m_doc->path, root)) return hr;
    // Every element opened before the revert now refers to the dropped tree.
    std::shared_ptr<Entry> dropped = m_doc->root;
    auto holder = std::make_shared<Entry>();
    holder->children.push_back(dropped);
    holder->Remove(dropped);
    m_doc->root = root;
    m_doc->dirty = false;
    if (m_bRoot) m_entry = root;
    // A sub-storage belongs to the dropped tree, so it must be opened again from the root.
    return m_bRoot ? S_OK : STG_E_REVERTED;
}

HRESULT StgOpenStorage(const char* name, IStorage*, DWORD mode, const char* const*, DWORD,
                       IStorage** storage) {
    if (!storage) return STG_E_INVALIDPARAMETER;
    *storage = nullptr;
    if (!name || !*name) return STG_E_INVALIDNAME;
    if ((mode & 3) == 3 || (mode & STGM_CREATE)) return STG_E_INVALIDFLAG;
    auto doc = std::make_shared<Document>();
    doc->path = name;
    doc->writable = Writes(mode);
    doc->transacted = (mode & STGM_TRANSACTED) != 0;
    // Registered before loading, so no other writer in this process can change the file in
    // between. On every later failure the Document's destructor takes the registration back.
    if (!doc->Register(mode)) return STG_E_SHAREVIOLATION;
    if (HRESULT hr = LoadDocument(doc->path, doc->root)) return hr;
    // Tells at open time, and not at the first save, that the file cannot be written back.
    if (doc->writable && !CanReplace(doc->path)) return STG_E_ACCESSDENIED;
    *storage = new IStorage(doc, doc->root, mode, true);
    return S_OK;
}

HRESULT StgCreateDocfile(const char* name, DWORD mode, DWORD, IStorage** storage) {
    if (!storage) return STG_E_INVALIDPARAMETER;
    *storage = nullptr;
    if (!name || !*name) return STG_E_INVALIDNAME;
    if ((mode & 3) == 3 || !Writes(mode)) return STG_E_INVALIDFLAG;
    if (!(mode & STGM_CREATE) && access(name, F_OK) == 0) return STG_E_FILEALREADYEXISTS;
    auto doc = std::make_shared<Document>();
    doc->path = name;
    doc->writable = true;
    doc->transacted = (mode & STGM_TRANSACTED) != 0;
    doc->root = NewRoot();
    // Comes before Save so that a file open elsewhere in the process is not overwritten.
    if (!doc->Register(mode)) return STG_E_SHAREVIOLATION;
    // The empty file is written at once, in transacted mode too, so a bad path fails here and
    // Revert has a file to load.
    if (HRESULT hr = doc->Save()) return hr;
    *storage = new IStorage(doc, doc->root, mode, true);
    return S_OK;
}
