#include "Site.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xxhash.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "Archive.h"
#include "AtomicFile.h"
#include "BigBlockAllocator.h"
#include "Clock.h"
#include "DataProtection.h"
#include "HitRecord.h"
#include "Notifier.h"
#include "RemoteLogs.h"
#include "WorkPieces.h"

namespace {
constexpr uint16_t kNewClassTag = 0xFFFF;
constexpr uint16_t kClassIndex1Tag = 0x8001;
constexpr uint16_t kBigCount = 0xFFFF;
constexpr char kStatClassName[] = "CStat";
constexpr uint16_t kStatSchema = 1;
// A class reference, a time text and four empty texts, each with its LF.
constexpr uint64_t kMinRecordBytes = 2 + CLocalTimeConverter::kTextLength + 1 + 4;

constexpr uint32_t kThreadedHits = 1 << 16;
constexpr size_t kChunk = 64 << 10;
constexpr size_t kThreadedChunk = 256 << 10;

using Parsed = HitRecordStep;

// Hit records read the way the archive reads them, from a chunk of bytes, each after its class
// reference: the first record's names the class, the others refer to it.
struct RecordParser : CHitRecordParser {
    Parsed Parse(const char*& p, bool first, const char** error) {
        auto u16 = [](const char* at) {
            return static_cast<uint16_t>(static_cast<unsigned char>(at[0]) |
                                         (static_cast<unsigned char>(at[1]) << 8));
        };
        if (Parsed s = Need(p, 2, error); s != Parsed::kDone) return s;
        const uint16_t tag = u16(p);
        p += 2;
        if (first && tag == kNewClassTag) {
            if (Parsed s = Need(p, 4, error); s != Parsed::kDone) return s;
            const uint16_t schema = u16(p), length = u16(p + 2);
            p += 4;
            if (length != sizeof kStatClassName - 1) {
                *error = "The file holds an unknown record class.";
                return Parsed::kFail;
            }
            if (Parsed s = Need(p, length, error); s != Parsed::kDone) return s;
            if (std::memcmp(p, kStatClassName, length) != 0) {
                *error = "The file holds an unknown record class.";
                return Parsed::kFail;
            }
            p += length;
            if (schema != kStatSchema) {
                *error = "The file holds hit records of an unknown version.";
                return Parsed::kFail;
            }
        } else if (first || tag != kClassIndex1Tag) {
            *error = "The file holds an unknown record tag.";
            return Parsed::kFail;
        }
        return Record(p, error);
    }
};

// Hits whose records are formatted and written together; the blocks in flight stay within the
// memory the load's batches took, so a save raises no peak.
constexpr size_t kBlockHits = 2048;
constexpr size_t kBlockSlots = 8;
constexpr unsigned kSaveHelpers = 3;

void PutUInt16(char* p, uint16_t v) {
    p[0] = static_cast<char>(v & 0xFF);
    p[1] = static_cast<char>(v >> 8);
}

// The records of a run of hits in the archive's encoding, as CArchive::WriteString would write
// their texts: each ended by LF, a CR or LF inside written as a blank.
class RecordBlock {
public:
    void Fill(const CStatArray& stats, size_t begin, size_t end) {
        Format(stats, begin, end, false);
        // Five line ends a record means no text held one; otherwise the block is made again, cleaned.
        if (CArchive::CountLineEnds(Bytes(), Bytes() + m_size) != 5 * (end - begin)) Format(stats, begin, end, true);
    }
    const char* Bytes() const { return m_bytes.data(); }
    size_t Size() const { return m_size; }

private:
    void Format(const CStatArray& stats, size_t begin, size_t end, bool clean) {
        // The texts lie in the pools in first-seen order, not in hit order: each hit's are asked for
        // some hits ahead, so that their cache misses overlap instead of stalling one by one.
        constexpr size_t kTextsAhead = 16;
        for (size_t i = begin; i < end && i < begin + kTextsAhead; ++i) stats.PrefetchTexts(i);
        m_size = 0;
        for (size_t i = begin; i < end; ++i) {
            if (i + kTextsAhead < end) stats.PrefetchTexts(i + kTextsAhead);
            const std::string_view texts[4] = {stats.Address(i), stats.Page(i), stats.Referrer(i), stats.Agent(i)};
            Reserve(2 + 6 + sizeof kStatClassName + HitRecordSize(texts));
            char* p = m_bytes.data() + m_size;
            if (i == 0) {
                PutUInt16(p, kNewClassTag);
                PutUInt16(p + 2, kStatSchema);
                PutUInt16(p + 4, sizeof kStatClassName - 1);
                std::memcpy(p + 6, kStatClassName, sizeof kStatClassName - 1);
                p += 6 + sizeof kStatClassName - 1;
            } else {
                PutUInt16(p, kClassIndex1Tag);
                p += 2;
            }
            p = PutHitRecord(p, stats.Time(i), texts, m_times, clean);
            m_size = static_cast<size_t>(p - m_bytes.data());
        }
    }

    void Reserve(size_t more) {
        if (m_bytes.size() - m_size < more)
            m_bytes.resize(std::max(2 * m_bytes.size(), std::max<size_t>(m_size + more, 256 << 10)));
    }

    std::vector<char, CUninitBigBlockAllocator<char>> m_bytes;  // [0, m_size) made
    size_t m_size = 0;
    CLocalTimeConverter m_times;  // its cache serves the slot's blocks one after another
};

void WritePassword(CArchive& ar, const std::string& plain, const std::string& sealed) {
    if (plain.empty() && !sealed.empty()) {
        ar.WriteString(sealed);
        return;
    }
    std::string stored, error;
    if (!CDataProtection::Protect(plain, stored, &error)) throw CArchiveException(error);
    ar.WriteString(stored);
}

void ReadText(CArchive& ar, std::string& text) {
    if (!ar.ReadString(text)) throw CArchiveException("The file ends too early.");
}

// A password that cannot be opened loads as empty; its sealed text is kept for the next store, the
// first such reason in problem. TRUE when the file holds the password in plain text.
bool ReadPassword(CArchive& ar, std::string& plain, std::string& sealed, std::string& problem) {
    std::string stored, error;
    ReadText(ar, stored);
    if (CDataProtection::Unprotect(stored, plain, &error))
        return !stored.empty() && !CDataProtection::IsProtected(stored);
    plain.clear();
    sealed = stored;
    if (problem.empty()) problem = error;
    return false;
}
}  // namespace

void CSite::Store(CArchive& ar) const {
    ar.WriteString(m_strDomain);
    ar.WriteString(m_strUser);
    ar.WriteString(m_strSiteName);
    WritePassword(ar, m_strPassword, m_strSealedPassword);
    ar.WriteString(m_strFolder);
    ar.WriteString(m_strFirewallHost);
    ar.WriteString(m_strFirewallUser);
    WritePassword(ar, m_strFirewallPassword, m_strSealedFirewallPassword);
    ar.WriteString(m_strAccount);
    ar.WriteInt32(m_nFirewallPort);
    ar.WriteInt32(m_bPassive);
    ar.WriteString(m_strInsertCode);

    size_t n = m_arrStats.size();
    if (n > 0xFFFFFFFFu) throw CArchiveException("Too many hits to store.");
    if (n < kBigCount) {
        ar.WriteUInt16(static_cast<uint16_t>(n));
    } else {
        ar.WriteUInt16(kBigCount);
        ar.WriteUInt32(static_cast<uint32_t>(n));
    }
    // Blocks of records are formatted on helper threads while the caller writes those before.
    const size_t blocks = (n + kBlockHits - 1) / kBlockHits;
    const unsigned helpers = n >= kThreadedHits ? kSaveHelpers : 0;
    std::vector<RecordBlock> slots(helpers > 0 ? kBlockSlots : 1);
    RunPiecesInOrder(
        blocks, helpers, slots.size(),
        [&](size_t k, size_t slot) { slots[slot].Fill(m_arrStats, k * kBlockHits, std::min(n, (k + 1) * kBlockHits)); },
        [&](size_t k, size_t slot) {
            // The archive gets five texts, each ended by LF, per record of the block.
            assert(CArchive::CountLineEnds(slots[slot].Bytes(), slots[slot].Bytes() + slots[slot].Size()) ==
                   5 * (std::min(n, (k + 1) * kBlockHits) - k * kBlockHits));
            ar.WriteBlock(slots[slot].Bytes(), slots[slot].Size());
        });
    ar.Flush();
}

void CSite::Load(CArchive& ar) {
    ReadText(ar, m_strDomain);
    ReadText(ar, m_strUser);
    ReadText(ar, m_strSiteName);
    m_bPlainPassword = ReadPassword(ar, m_strPassword, m_strSealedPassword, m_strPasswordProblem);
    ReadText(ar, m_strFolder);
    ReadText(ar, m_strFirewallHost);
    ReadText(ar, m_strFirewallUser);
    if (ReadPassword(ar, m_strFirewallPassword, m_strSealedFirewallPassword, m_strPasswordProblem))
        m_bPlainPassword = TRUE;
    ReadText(ar, m_strAccount);
    m_nFirewallPort = ar.ReadInt32();
    m_bPassive = ar.ReadInt32();
    ReadText(ar, m_strInsertCode);

    uint32_t n = ar.ReadUInt16();
    if (n == kBigCount) n = ar.ReadUInt32();
    m_arrStats.clear();
    // Reserve no more than the smallest possible records in the bytes left allow, so a forged count
    // cannot make the loader allocate what the file cannot hold.
    uint64_t room = ar.HasSizeHint() ? ar.RemainingHint() / kMinRecordBytes + 1 : 1u << 20;
    const bool threaded = n >= kThreadedHits;
    CHitBatches batches(m_arrStats, threaded, static_cast<size_t>(std::min<uint64_t>(n, room)));
    // The records are split here, in chunks of the file, while the texts of the chunks before are
    // interned; a record cut by a chunk's end starts the next chunk.
    const size_t chunk = threaded ? kThreadedChunk : kChunk;
    std::string_view carry;
    bool last = false;
    const char* error = nullptr;
    for (uint32_t i = 0; i < n;) {
        CHitBatches::Batch& batch = batches.Next();
        const size_t have =
            batch.Fill(carry, chunk, last, [&ar](char* buffer, size_t size) { return ar.ReadRaw(buffer, size); });
        const char* p = batch.bytes.data();
        const char* limit = p + have;
        RecordParser parser{{ar.Times(), limit, last}};
        for (; i < n; ++i) {
            const char* start = p;
            const Parsed step = parser.Parse(p, i == 0, &error);
            if (step != Parsed::kDone) {
                p = start;
                break;
            }
            batch.push_back(parser.time, parser.texts[0], parser.texts[1], parser.texts[2], parser.texts[3]);
        }
        carry = std::string_view(p, static_cast<size_t>(limit - p));
        batches.Submit();
        if (error) {
            // A text interned before the damage that could not be stored is the earlier fault.
            batches.Finish();
            throw CArchiveException(error);
        }
    }
    batches.Finish();
    // The file ends with its last record. More bytes mean a count below the records that follow it
    // (a save would keep only the counted ones) or another damage.
    ar.Unread(carry);
    if (!ar.AtEnd()) throw CArchiveException("The file goes on after its last hit record.");
}

BOOL CSite::OpenSealedPasswords(std::string& why) {
    const auto open = [&why](std::string& plain, const std::string& sealed) {
        if (!plain.empty() || sealed.empty()) return true;
        return CDataProtection::Unprotect(sealed, plain, &why) != FALSE;
    };
    if (!open(m_strPassword, m_strSealedPassword) || !open(m_strFirewallPassword, m_strSealedFirewallPassword))
        return FALSE;
    m_strPasswordProblem.clear();
    return TRUE;
}

void CSite::Serialize(CArchive& ar) {
    if (ar.IsStoring()) {
        Store(ar);
        m_bPlainPassword = FALSE;
    } else {
        CSite loaded;
        loaded.Load(ar);
        m_strDomain = std::move(loaded.m_strDomain);
        m_strUser = std::move(loaded.m_strUser);
        m_strSiteName = std::move(loaded.m_strSiteName);
        m_strPassword = std::move(loaded.m_strPassword);
        m_strFolder = std::move(loaded.m_strFolder);
        m_strFirewallHost = std::move(loaded.m_strFirewallHost);
        m_strFirewallUser = std::move(loaded.m_strFirewallUser);
        m_strFirewallPassword = std::move(loaded.m_strFirewallPassword);
        m_strAccount = std::move(loaded.m_strAccount);
        m_nFirewallPort = loaded.m_nFirewallPort;
        m_bPassive = loaded.m_bPassive;
        m_strInsertCode = std::move(loaded.m_strInsertCode);
        m_arrStats = std::move(loaded.m_arrStats);
        m_strSealedPassword = std::move(loaded.m_strSealedPassword);
        m_strSealedFirewallPassword = std::move(loaded.m_strSealedFirewallPassword);
        m_strPasswordProblem = std::move(loaded.m_strPasswordProblem);
        m_bPlainPassword = loaded.m_bPlainPassword;
    }
    m_bModified = FALSE;
}

namespace {

// XXH3-128 of every byte that passes through, for the commit record.
class CDigest {
public:
    CDigest() : m_state(XXH3_createState()) {
        if (!m_state) throw std::bad_alloc();
        XXH3_128bits_reset(m_state);
    }
    ~CDigest() { XXH3_freeState(m_state); }
    CDigest(const CDigest&) = delete;
    CDigest& operator=(const CDigest&) = delete;
    void Update(const void* data, size_t size) { XXH3_128bits_update(m_state, data, size); }
    std::string Hex() const {
        const XXH128_hash_t h = XXH3_128bits_digest(m_state);
        char text[33];
        std::snprintf(text, sizeof text, "%016" PRIx64 "%016" PRIx64, static_cast<uint64_t>(h.high64),
                      static_cast<uint64_t>(h.low64));
        return text;
    }

private:
    XXH3_state_t* m_state;
};

long ReadSome(int fd, char* buf, size_t max) {
    for (;;) {
        const ssize_t n = ::read(fd, buf, max);
        if (n >= 0 || errno != EINTR) return static_cast<long>(n);
    }
}

}  // namespace

BOOL CSite::LoadFromFile(const std::string& path, std::string& error) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = path + ": " + std::strerror(errno);
        return FALSE;
    }
    std::string digest;
    try {
        CDigest hash;
        CArchive ar = CArchive::ForLoading([fd, &hash](char* buf, size_t max) {
            const long n = ReadSome(fd, buf, max);
            if (n > 0) hash.Update(buf, static_cast<size_t>(n));
            return n;
        });
        struct stat st;
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) ar.SetSizeHint(static_cast<uint64_t>(st.st_size));
        Serialize(ar);
        digest = hash.Hex();
    } catch (const std::exception& e) {
        ::close(fd);
        error = path + ": " + e.what();
        return FALSE;
    }
    ::close(fd);
    m_strFilePath = CProfileFile::ResolveLinks(path);
    m_strFileDigest = digest;
    ReadCommitRecord();
    return TRUE;
}

void CSite::ReadCommitRecord() {
    std::string problem;
    m_fetched = CProfileFile::ReadRecord(m_strFilePath, m_strFileDigest, &problem);
    m_strRecordProblem = std::move(problem);
}

BOOL CSite::CheckCommitRecord(std::string& error) {
    if (m_strRecordProblem.empty()) return TRUE;
    ReadCommitRecord();
    if (m_strRecordProblem.empty()) return TRUE;
    error = m_strRecordProblem;
    return FALSE;
}

void CSite::ReleaseHits() {
    m_arrStats = CStatArray();
    m_bHitsReleased = TRUE;
}

BOOL CSite::SaveToFile(const std::string& path, std::string* error, const std::function<void()>& written) {
    if (m_bHitsReleased) {
        if (error) *error = "The hits of this run were freed; the profile cannot be saved from it.";
        return FALSE;
    }
    // Through a symbolic link the file it names is replaced, and the link stays a link.
    const std::string target = CProfileFile::ResolveLinks(path);
    const std::string refusal = CProfileFile::LinkRefusal(target);
    if (!refusal.empty()) {
        if (error) *error = refusal;
        return FALSE;
    }
    // A record that cannot be trusted stays as it is, so that it keeps stopping retrievals; a copy
    // under a new name would have no record to stop them.
    std::string untrusted;
    const bool keepRecord = !CheckCommitRecord(untrusted);
    if (keepRecord && target != m_strFilePath) {
        if (error) *error = untrusted;
        return FALSE;
    }
    CAtomicFileWriter writer;
    if (!writer.Open(target, 0600)) {
        if (error) *error = writer.GetError();
        return FALSE;
    }
    const BOOL wasModified = m_bModified, wasPlain = m_bPlainPassword;
    std::string digest;
    try {
        CDigest hash;
        CArchive ar = CArchive::ForStoring([&writer, &hash](const char* data, size_t size) {
            hash.Update(data, size);
            return writer.Write(data, size);
        });
        Serialize(ar);
        digest = hash.Hex();
    } catch (const std::exception& e) {
        writer.Abort();
        m_bModified = wasModified;
        m_bPlainPassword = wasPlain;
        if (error) *error = writer.GetError().empty() ? path + ": " + e.what() : writer.GetError();
        return FALSE;
    }
    if (written) written();
    // The record names the logs under the new file's digest and keeps those of the file it replaces,
    // so a run killed before or after the rename finds the right ones.
    const bool sameFile = target == m_strFilePath;
    std::string recordError;
    if (!writer.Commit([&] {
            return keepRecord ||
                   CProfileFile::WriteRecord(target, digest, m_fetched, sameFile ? m_strFileDigest : std::string(),
                                             !sameFile, &recordError);
        })) {
        m_bModified = wasModified;
        m_bPlainPassword = wasPlain;
        if (error) *error = recordError.empty() ? writer.GetError() : recordError;
        return FALSE;
    }
    m_strFilePath = target;
    m_strFileDigest = digest;
    return TRUE;
}

BOOL CSite::HasStatsBetween(const time_t& from, const time_t& to) const {
    for (size_t i = 0; i < m_arrStats.size(); ++i)
        if (from <= m_arrStats.Time(i) && m_arrStats.Time(i) <= to) return TRUE;
    return FALSE;
}

time_t CSite::GetEarliestHitTime() const {
    time_t earliest = ClockNow();
    for (size_t i = 0; i < m_arrStats.size(); ++i)
        if (m_arrStats.Time(i) < earliest) earliest = m_arrStats.Time(i);
    return earliest;
}

int CSite::PurgeBefore(const time_t& date) {
    int removed = static_cast<int>(m_arrStats.EraseBefore(date));
    if (removed > 0) m_bModified = TRUE;
    return removed;
}
