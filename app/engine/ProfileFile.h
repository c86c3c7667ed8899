#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Server hit logs whose hits a profile has taken: renamed logs read whole, still to be deleted on
// the server, and, for a server that will not rename, how much of the live log was read.
struct CFetchedLogs {
    std::vector<std::string> deletions;  // remote paths
    uint64_t prefixBytes = 0;            // leading bytes of the live log (as downloaded) already read
    uint64_t prefixHash = 0;             // their XXH3-64, so that a new log is never skipped
    bool Empty() const { return deletions.empty() && prefixBytes == 0; }
};

// The files beside a profile. "<profile>.fetched" is the commit record: one line per fetched log,
// each under the content digest (XXH3-128) of the profile file that holds its hits. It is rewritten
// atomically before the profile's own rename, keeping the lines of the file it replaces, so the
// digest of whichever profile file a killed run left behind says which logs that file holds.
class CProfileFile {
public:
    // The file a path finally names (symbolic links followed, also a dangling last one).
    static std::string ResolveLinks(const std::string& path);
    // Why a profile file may not be replaced ("" when it may): a file with several hard links would
    // be split from its other names by the rename.
    static std::string LinkRefusal(const std::string& target);
    static std::string RecordPath(const std::string& target) { return target + ".fetched"; }

    // The logs held by the profile file at target with the given digest. Another record of the same
    // folder that names the digest serves too: the profile was copied or renamed there.
    static CFetchedLogs ReadRecord(const std::string& target, const std::string& digest);
    // Writes the record beside target: logs under digest, plus the lines of keepDigest (every other
    // line when keepAll). No lines left: the record is removed.
    static bool WriteRecord(const std::string& target, const std::string& digest, const CFetchedLogs& logs,
                            const std::string& keepDigest, bool keepAll, std::string* error);

    // Removes what killed runs left beside target: the temporary files of its saves and of its
    // record. Only for a profile whose lock the caller holds.
    static void RemoveLeftovers(const std::string& target);
};
