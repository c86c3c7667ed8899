// Every hit exactly once on real servers whose replies differ: the built program retrieves as cron
// runs it, round after round, from vsftpd and proftpd, each also with deletions refused. A held log
// the server will not delete must never be read again, and the run that cannot delete it must say so;
// once the server deletes again, the next run clears it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "ProftpdServer.h"
#include "ShellTestUtil.h"
#include "VsftpdServer.h"

using namespace shelltest;

namespace {

constexpr int kRounds = 3;
constexpr int kHitsPerRound = 20;
const char kCannotDelete[] = "Unable to delete stats file, or file does not exist";

struct Variant {
    const char* name;
    bool proftpd;      // else vsftpd
    std::string deny;  // the configuration that refuses the deletion; empty: nothing refused
    bool passive;
};

// Where SIZE is refused too, the program cannot ask the server whether the held log is still there.
const Variant kVariants[] = {
    {"Vsftpd", false, "", true},
    {"VsftpdDeleAndSizeDenied", false, "cmds_denied=DELE,SIZE", false},
    {"Proftpd", true, "", false},
    {"ProftpdDeleDenied", true, "<Limit DELE>\n  DenyAll\n</Limit>", true},
    {"ProftpdDeleAndSizeDenied", true, "<Limit DELE SIZE>\n  DenyAll\n</Limit>", false},
};

void PrintTo(const Variant& variant, std::ostream* out) {
    *out << variant.name;
}

class ExactlyOnce : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        const bool proftpd = GetParam().proftpd;
        const std::string whyNot = proftpd ? ProftpdServer::WhyUnavailable() : VsftpdServer::WhyUnavailable();
        if (!whyNot.empty()) GTEST_SKIP() << (proftpd ? "proftpd: " : "vsftpd: ") << whyNot;
        MakeAppFolder(app.path(), {true, true, true, true});
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // the key that seals the password
        if (proftpd)
            server = std::make_unique<ProftpdServer>();
        else
            server = std::make_unique<VsftpdServer>();
        if (!GetParam().deny.empty()) server->AddConfig(GetParam().deny);
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
        ASSERT_TRUE(server->MakeDir("cgi-bin"));
        CSite site = MakeSite("Exactly Once", 0);
        site.m_strDomain = server->host();
        site.m_strUser = server->user();
        site.m_strPassword = server->password();
        site.m_strFolder = server->home() + "/cgi-bin";
        site.m_bPassive = GetParam().passive ? TRUE : FALSE;
        SaveSite(site, profile);
    }

    // The tracking script: new numbered hits at the end of the live log.
    void LogHits(int count) {
        std::string lines;
        for (int i = 0; i < count; ++i) lines += NumberedHitLine(++logged);
        ASSERT_TRUE(server->WriteFile("cgi-bin/trafalyx.log", lines, true));
    }
    // The hit logs on the server: the live one and those renamed for a retrieval.
    std::vector<std::string> ServerLogs() const {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(server->PathOf("cgi-bin")))
            if (e.path().filename().string().rfind("trafalyx.log", 0) == 0)
                names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    // One round: hits logged, one run, the profile counted, the outcome checked in one line (so a
    // failing round reads as expected against found). The line for the history.
    std::string Round(const std::string& what, bool deletes) {
        LogHits(kHitsPerRound);
        const RunResult r =
            shelltest::Run({app / "vantrel", "-profile", profile, "-retrieve"},
                           {"XDG_CONFIG_HOME=" + config.path()}, {"DISPLAY", "WAYLAND_DISPLAY"}, 60000);
        EXPECT_FALSE(r.hung) << what;
        HitTally tally;
        std::string why;
        EXPECT_TRUE(TallyNumberedHits(profile, logged, tally, why)) << what << ": " << why;
        const std::vector<std::string> held = ServerLogs();
        auto outcome = [](int code, int lost, int extra, int damaged, const std::string& says, bool held) {
            return "exit " + std::to_string(code) + "; " + std::to_string(lost) + " lost, " +
                   std::to_string(extra) + " extra copies, " + std::to_string(damaged) +
                   " damaged; stderr: " + says + "; logs left on the server: " + (held ? "yes" : "no");
        };
        const std::string says = r.err.empty()                                    ? "nothing"
                                 : r.err.find(kCannotDelete) != std::string::npos ? "cannot delete"
                                                                                  : "something else";
        EXPECT_EQ(outcome(r.code, tally.lost, tally.extra, tally.damaged, says, !held.empty()),
                  outcome(deletes ? 0 : 1, 0, 0, 0, deletes ? "nothing" : "cannot delete", !deletes))
            << what << " of " << GetParam().name << ", " << logged << " hits logged\n"
            << r.err;
        std::string line = what + ": exit " + std::to_string(r.code) + ", " + std::to_string(logged) +
                           " hits logged, " + std::to_string(tally.lost) + " lost, " +
                           std::to_string(tally.extra) + " extra copies; on the server:";
        for (const std::string& name : held) line += " " + name;
        return line;
    }

    TempDir app, config, work;
    const std::string profile = work / "site.kpv";
    std::unique_ptr<LocalFtpServer> server;
    int logged = 0;
};

TEST_P(ExactlyOnce, EveryRoundStoresEachHitOnce) {
    const bool refused = !GetParam().deny.empty();
    std::vector<std::string> history;
    for (int round = 1; round <= kRounds; ++round)
        history.push_back(Round("round " + std::to_string(round), !refused));
    if (refused) {
        // The server deletes again: the held logs go, unread, with the next run.
        server->Stop();
        server->ClearConfig();
        std::string error;
        ASSERT_TRUE(server->Start(&error)) << error;
        history.push_back(Round("deletion allowed again", true));
    }
    if (HasFailure())
        for (const std::string& line : history) std::printf("%s\n", line.c_str());
}

INSTANTIATE_TEST_SUITE_P(Servers, ExactlyOnce, ::testing::ValuesIn(kVariants),
                         [](const ::testing::TestParamInfo<Variant>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
