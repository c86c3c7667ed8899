#pragma once
#include <string>

// Moves the calling process into a new mount namespace whose mounts no longer propagate to the
// machine's, so that a test may mount over system files. Root only; false with the reason otherwise.
bool EnterPrivateMounts(std::string* reason = nullptr);

// In a private mount namespace, puts copies of /etc/passwd and /etc/group with the given lines added
// (each ending in a newline) over the real ones, so that the process sees test accounts and groups.
// The copies are written into `folder`. False with the reason when not permitted.
bool EnterPrivateUserDatabase(const std::string& folder, const std::string& passwdLines,
                              const std::string& groupLines, std::string* reason = nullptr);

// In a private mount namespace, puts a resolver configuration naming only 127.0.0.1 (written into
// `folder`) over /etc/resolv.conf, so that host names are looked up at a DNS server the test runs
// there. False with the reason when not permitted.
bool EnterLoopbackResolver(const std::string& folder, std::string* reason = nullptr);
