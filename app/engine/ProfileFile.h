#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One of the last lines of a part read: its length with its line break and the low 32 bits of its
// XXH3-64.
struct CLineMark {
    uint32_t bytes = 0, hash = 0;
    bool operator==(const CLineMark&) const = default;
};

// Bytes of a server hit log already read: how many, and the XXH3-64 of the last of them (at most
// kCheckedTail in NewPart.h), so that the same log is known again.
struct CLogMark {
    uint64_t bytes = 0, hash = 0;
    // The part's last lines, oldest first, so that a log trimmed to fewer bytes of it than the hash
    // covers is still known; empty in records of older versions.
    std::vector<CLineMark> lines;
    bool operator==(const CLogMark&) const = default;
};

// A renamed log whose hits a profile holds: still to be deleted on the server (`held`), or gone from
// it without a DELE that worked (`gone`).
struct CHeldLog {
    std::string path;             // remote path
    std::optional<CLogMark> read;  // how much of it was read; none in a record of an older version
    bool operator==(const CHeldLog&) const = default;
};

// What a profile holds of the server's hit logs: the record beside it, one value in the site.
struct CFetchedLogs {
    std::vector<CHeldLog> held;  // renamed logs read, still to delete
    CLogMark live;               // the part of the live log read in place, for a server that will not rename
    // Parts of the live log read in place before it was found replaced: a renamed log no run has
    // fetched yet may still begin with them.
    std::vector<CLogMark> earlier;
    // Renamed logs that left `held` without a DELE that worked: should the server show one again,
    // only what was added to it is read.
    std::vector<CHeldLog> gone;
    bool Empty() const { return held.empty() && live.bytes == 0 && earlier.empty() && gone.empty(); }
    bool operator==(const CFetchedLogs&) const = default;
};

// One line of a commit record: the digest of a profile file and what follows it.
struct CRecordLine {
    std::string digest, rest;
};

// The files beside a profile. "<profile>.fetched" is the commit record: a header line, then lines
// each under the content digest (XXH3-128) of the profile file that holds their hits:
//   "<digest> delete <bytes> <hash> <remote path>"  a renamed log read up to <bytes> (`held`)
//   "<digest> delete <remote path>"                 the same, how much unknown (older versions)
//   "<digest> skip <bytes> <hash>[ <lines>]"        the part of the live log read in place (`live`)
//   "<digest> earlier <bytes> <hash>[ <lines>]"     an earlier part of a live log read in place
//   "<digest> gone <bytes> <hash> <remote path>"    a renamed log that left `held` without a DELE
//   "<digest> saved"                                a file that holds none of these
// (<hash>: 16 lower-case hex digits; <lines>: the part's last lines, oldest first, "<bytes>:<8 hex
// digits>" each, at most kMaxLineMarks, none in older versions; a remote path is a folder in
// RemoteFolder's form and a FetchName, each log at most once under a digest; a part read has bytes,
// and a renamed log of which 0 bytes were read has the hash of no bytes). Of a renamed log's mark
// the record keeps no lines. It is rewritten atomically before the profile's own rename,
// keeping the lines of the file it replaces, and names both files, so the digest of whichever profile
// file a killed run left behind says which logs that file holds; a profile file the record does not
// name was put there by other means, and the record cannot say what it holds, unless the record names
// no log at all (its header alone: a user removed its last line), which is as if there were none.
class CProfileFile {
public:
    // Marks of a part's last lines kept in the record.
    static constexpr size_t kMaxLineMarks = 32;
    // Far above any real record (a line per log still to delete, about 100 bytes each); a larger
    // file is not a record.
    static constexpr size_t kMaxRecordBytes = 16 << 20;

    // The file a path finally names (symbolic links followed, also a dangling last one).
    static std::string ResolveLinks(const std::string& path);
    // Why a profile file may not be replaced ("" when it may): a file with several hard links would
    // be split from its other names by the rename.
    static std::string LinkRefusal(const std::string& target);
    // Beside the profile's resolved path; the record itself is never a link.
    static std::string RecordPath(const std::string& target) { return target + ".fetched"; }

    // The lines of a record's content; false with the reason (completing "The record ...") when the
    // content is not a record as WriteRecord writes it: a line the writer would not write, or a log
    // named twice (or the live log's part) for one digest.
    static bool ParseRecord(std::string_view content, std::vector<CRecordLine>& lines, std::string& why);
    // The logs under digest; false when no line names it.
    static bool CollectLogs(const std::vector<CRecordLine>& lines, const std::string& digest,
                            CFetchedLogs& logs);

    // The logs held by the profile file at target with the given digest. Another record of the same
    // folder that names the digest serves too: the profile was copied or renamed there. A record that
    // cannot be trusted gives no logs and, in problem, a message for the user that names it. Never
    // blocks: anything but a regular file within kMaxRecordBytes is refused unread.
    static CFetchedLogs ReadRecord(const std::string& target, const std::string& digest,
                                   std::string* problem);
    // Writes the record beside target: logs under digest, plus the lines of keepDigest (every other
    // line when keepAll). No lines left: the record is removed. A record there that cannot be read
    // as one is left alone and the write fails.
    static bool WriteRecord(const std::string& target, const std::string& digest, const CFetchedLogs& logs,
                            const std::string& keepDigest, bool keepAll, std::string* error);
    // The message for a record that cannot be trusted: what is wrong with it and what the user can do,
    // with the logs its removal would have read again (named: what the record names, nullptr when it
    // cannot be read at all).
    static std::string ProblemText(const std::string& record, const std::string& what, const CFetchedLogs* named);

    // Removes what killed runs left beside target: the temporary files of its saves and of its
    // record. Only for a profile whose lock the caller holds.
    static void RemoveLeftovers(const std::string& target);
};
