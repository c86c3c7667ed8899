/*
 * Offers reference-counted handles to the storages and streams inside one file. StgOpenStorage or
 * StgCreateDocfile hands out the root IStorage, whose methods hand out nested storages and
 * streams, each with one reference that the caller gives back with Release. The handles share one
 * document, so a change made through one is seen through the others. Commit reports whether the
 * file was written, so call it before the root's last Release when that matters.
 */
#pragma once
// Structured storage over compound files: storages and streams with reference counts, opened from and
// written back to a file as a whole.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "UtilityTypes.h"

// Storage mode flags, with the platform's values.
enum : DWORD {
    // The access is a value in the low two bits and the sharing a value in bits 0x70, so compare
    // these after masking; STGM_TRANSACTED and STGM_CREATE are single bits.
    STGM_READ = 0x0,
    STGM_WRITE = 0x1,
    STGM_READWRITE = 0x2,
    STGM_SHARE_DENY_NONE = 0x40,
    STGM_SHARE_DENY_READ = 0x30,
    STGM_SHARE_DENY_WRITE = 0x20,
    STGM_SHARE_EXCLUSIVE = 0x10,
    STGM_DIRECT = 0x0,
    STGM_TRANSACTED = 0x10000,
    // Zero, like STGM_DIRECT and STGM_READ: it is what holds when the opposite flag is missing and
    // cannot be tested with &.
    STGM_FAILIFTHERE = 0x0,
    STGM_CREATE = 0x1000,
};

// The casts make the failure codes negative, while S_OK is zero, so "if (HRESULT hr = ...)" is
// taken on failure.
enum : HRESULT {
    S_OK = 0,
    STG_E_INVALIDFUNCTION = HRESULT(0x80030001),
    STG_E_FILENOTFOUND = HRESULT(0x80030002),
    STG_E_PATHNOTFOUND = HRESULT(0x80030003),
    STG_E_ACCESSDENIED = HRESULT(0x80030005),
    STG_E_INSUFFICIENTMEMORY = HRESULT(0x80030008),
    STG_E_WRITEFAULT = HRESULT(0x8003001D),
    STG_E_SHAREVIOLATION = HRESULT(0x80030020),
    STG_E_READFAULT = HRESULT(0x8003001E),
    STG_E_FILEALREADYEXISTS = HRESULT(0x80030050),
    STG_E_INVALIDPARAMETER = HRESULT(0x80030057),
    STG_E_MEDIUMFULL = HRESULT(0x80030070),
    STG_E_INVALIDHEADER = HRESULT(0x800300FB),
    STG_E_INVALIDNAME = HRESULT(0x800300FC),
    STG_E_INVALIDFLAG = HRESULT(0x800300FF),
    STG_E_REVERTED = HRESULT(0x80030102),
    STG_E_DOCFILECORRUPT = HRESULT(0x80030109),
};

enum : DWORD { STGTY_STORAGE = 1, STGTY_STREAM = 2 };
enum : DWORD { STREAM_SEEK_SET = 0, STREAM_SEEK_CUR = 1, STREAM_SEEK_END = 2 };

struct STATSTG {
    std::string name;  // UTF-8
    DWORD type = 0;
    std::uint64_t size = 0;
};

namespace cfb {
// Incomplete types suffice for the shared pointers below because the constructors and destructors
// are defined in the source file.
struct Entry;
struct Document;
}  // namespace cfb

// A read and write position over one stream's data. Constructor and destructor are private, so
// instances come from IStorage and go only through Release.
class QDX_API IStream {
public:
    ULONG AddRef();
    ULONG Release();
    HRESULT Read(void* data, ULONG count, ULONG* read);
    HRESULT Write(const void* data, ULONG count, ULONG* written);
    HRESULT Seek(std::int64_t move, DWORD origin, std::uint64_t* newPosition);
    HRESULT SetSize(std::uint64_t size);
    HRESULT Stat(STATSTG& stat);
    HRESULT Commit();

private:
    friend class IStorage;
    IStream(std::shared_ptr<cfb::Document> doc, std::shared_ptr<cfb::Entry> entry, DWORD mode);
    ~IStream();
    HRESULT Check(bool writing) const;

    // Starts at 1, the reference handed to the caller.
    ULONG m_refs = 1;
    std::shared_ptr<cfb::Document> m_doc;
    // Two streams opened on one element share this data but keep separate positions.
    std::shared_ptr<cfb::Entry> m_entry;
    DWORD m_mode;
    // May lie past the end of the data; reading there gives nothing and writing fills the gap.
    std::uint64_t m_position = 0;
};

// A handle to one storage level, made and destroyed like IStream.
class QDX_API IStorage {
public:
    ULONG AddRef();
    // The last release of a root storage opened in direct mode for writing writes the file back.
    ULONG Release();
    // The reserved, priority and exclude arguments of these methods are ignored. On failure the
    // out pointer, if given, is set to null.
    HRESULT CreateStream(const char* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStream** stream);
    HRESULT OpenStream(const char* name, void* reserved1, DWORD mode, DWORD reserved2, IStream** stream);
    HRESULT CreateStorage(const char* name, DWORD mode, DWORD reserved1, DWORD reserved2, IStorage** storage);
    HRESULT OpenStorage(const char* name, IStorage* priority, DWORD mode, const char* const* exclude,
                        DWORD reserved, IStorage** storage);
    HRESULT DestroyElement(const char* name);
    HRESULT RenameElement(const char* oldName, const char* newName);
    HRESULT EnumElements(std::vector<STATSTG>& elements);
    HRESULT Stat(STATSTG& stat);
    // Writes the whole file back (temporary file + rename); in transacted mode this publishes the changes.
    HRESULT Commit();
    // Transacted mode: drops the changes since the last commit.
    HRESULT Revert();

private:
    friend HRESULT StgOpenStorage(const char*, IStorage*, DWORD, const char* const*, DWORD, IStorage**);
    friend HRESULT StgCreateDocfile(const char*, DWORD, DWORD, IStorage**);
    IStorage(std::shared_ptr<cfb::Document> doc, std::shared_ptr<cfb::Entry> entry, DWORD mode, bool root);
    ~IStorage();
    HRESULT Check(bool writing) const;
    HRESULT Lookup(const char* name, std::u16string& wide, std::shared_ptr<cfb::Entry>& found) const;
    HRESULT MakeElement(const char* name, DWORD mode, bool storage, std::shared_ptr<cfb::Entry>& made);

    ULONG m_refs = 1;
    std::shared_ptr<cfb::Document> m_doc;
    std::shared_ptr<cfb::Entry> m_entry;
    DWORD m_mode;
    // Set only for the handle from StgOpenStorage or StgCreateDocfile, the one whose end closes
    // the document.
    bool m_bRoot;
};

QDX_API HRESULT StgOpenStorage(const char* name, IStorage* priority, DWORD mode, const char* const* exclude,
                               DWORD reserved, IStorage** storage);
QDX_API HRESULT StgCreateDocfile(const char* name, DWORD mode, DWORD reserved, IStorage** storage);
