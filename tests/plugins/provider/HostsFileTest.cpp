#include <ares.h>
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>

#include "HostsFile.h"
#include "TestDirs.h"

using namespace kpv;

namespace {

// Lines a hand-edited hosts file holds: comments, blanks, repeats, CR line ends, IPv6, odd addresses.
const char kHosts[] =
    "# static table\n"
    "127.0.0.1\tlocalhost\n"
    "192.0.2.1 first.example alias1\n"
    "192.0.2.1 second.example\n"
    "   192.0.2.2    spaced.example   # trailing comment\n"
    "192.0.2.3#commented.example\n"
    "192.0.2.4\n"
    "192.0.2.5 crlf.example\r\n"
    "010.0.0.1 leading-zero.example\n"
    "::1 ip6-localhost\n"
    "192.0.2.6\ttab.example\talias\n"
    "192.0.2.7 nul\0byte.example\n"
    "256.0.0.1 bad.example\n"
    "192.0.2.8 x#y.example\n"
    "192.0.2.9 last.example";

const char* const kAddresses[] = {"127.0.0.1", "192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4",
                                  "192.0.2.5", "192.0.2.6", "192.0.2.7", "192.0.2.8", "192.0.2.9",
                                  "10.0.0.1",  "8.0.0.1",   "10.0.0.8",  "0.0.0.0"};

// The resolver's own file look-up of an address ("" when it finds none).
std::string AresFileLookup(ares_channel channel, const char* dotted) {
    in_addr a{};
    inet_pton(AF_INET, dotted, &a);
    std::string name;
    bool done = false;
    struct Result {
        std::string* name;
        bool* done;
    } result{&name, &done};
    ares_gethostbyaddr(
        channel, &a, sizeof a, AF_INET,
        [](void* arg, int status, int, hostent* host) {
            auto* r = static_cast<Result*>(arg);
            *r->done = true;
            if (status == ARES_SUCCESS && host && host->h_name) *r->name = host->h_name;
        },
        &result);
    EXPECT_TRUE(done) << "a file look-up answers at once";
    return name;
}

// The file is bound over /etc/hosts in a private mount namespace, where c-ares reads it; the answers
// of the resolver's file look-up are the reference for the report's own reading of the file.
TEST(HostsFile, FindsWhatTheResolversFileLookupFinds) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root for a private mount namespace";
    TempDir dir;
    const std::string path = dir / "hosts";
    std::ofstream(path, std::ios::binary).write(kHosts, sizeof kHosts - 1);
    ASSERT_EQ(unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    ASSERT_EQ(mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    ASSERT_EQ(mount(path.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr), 0) << std::strerror(errno);

    ASSERT_EQ(ares_library_init(ARES_LIB_INIT_ALL), ARES_SUCCESS);
    ares_channel channel = nullptr;
    ares_options options{};
    char lookups[] = "f";
    options.lookups = lookups;
    ASSERT_EQ(ares_init_options(&channel, &options, ARES_OPT_LOOKUPS), ARES_SUCCESS);
    CHostsFile hosts;
    ASSERT_TRUE(hosts.Load(path));
    for (const char* address : kAddresses) {
        in_addr a{};
        inet_pton(AF_INET, address, &a);
        const std::string* found = hosts.Find(a.s_addr);
        EXPECT_EQ(found ? *found : "", AresFileLookup(channel, address)) << address;
    }
    ares_destroy(channel);
    umount2("/etc/hosts", MNT_DETACH);

    // The cases that matter, spelled out: the first line of an address wins with its first name.
    in_addr first{};
    inet_pton(AF_INET, "192.0.2.1", &first);
    ASSERT_NE(hosts.Find(first.s_addr), nullptr);
    EXPECT_EQ(*hosts.Find(first.s_addr), "first.example");
}

TEST(HostsFile, ShortHexAndNetworkFormsAreLeftToTheResolver) {
    TempDir dir;
    for (const char* line : {"10.1 short.example", "0x0a000001 hex.example", "10.0.0.0/8 net.example"}) {
        std::ofstream(dir / "hosts") << "192.0.2.1 plain.example\n" << line << "\n";
        CHostsFile hosts;
        ASSERT_TRUE(hosts.Load(dir / "hosts"));
        EXPECT_FALSE(hosts.IsExact()) << line;
    }
    std::ofstream(dir / "hosts") << "192.0.2.1 plain.example\n1.2.3.4.5 five.example\n::1 six\n";
    CHostsFile hosts;
    ASSERT_TRUE(hosts.Load(dir / "hosts"));
    EXPECT_TRUE(hosts.IsExact());
    EXPECT_EQ(hosts.GetCount(), 1u);
}

TEST(HostsFile, MissingFileHasNoEntries) {
    CHostsFile hosts;
    EXPECT_FALSE(hosts.Load("/nonexistent/hosts"));
    EXPECT_EQ(hosts.GetCount(), 0u);
}

}  // namespace
