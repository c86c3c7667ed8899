// Every hit exactly once on real servers whose replies differ: the built program retrieves as cron
// runs it, round after round, from vsftpd and proftpd, each also with deletions refused. A held log
// the server will not delete must never be read again, and the run that cannot delete it must say so;
// once the server deletes again, the next run clears it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <functional>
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
    std::function<std::string()> whyNot;
    std::function<std::unique_ptr<LocalFtpServer>()> make;
    std::vector<std::string> config;  // what refuses the deletion; empty: nothing refused
    bool passive;
};

const Variant kVariants[] = {
    {"Vsftpd", VsftpdServer::WhyUnavailable, [] { return std::make_unique<VsftpdServer>(); }, {}, true},
    // SIZE refused too, so the program cannot ask whether the log is still there.
    {"VsftpdDeleAndSizeDenied",
     VsftpdServer::WhyUnavailable,
     [] { return std::make_unique<VsftpdServer>(); },
     {"cmds_denied=DELE,SIZE"},
     false},
    {"Proftpd", ProftpdServer::WhyUnavailable, [] { return std::make_unique<ProftpdServer>(); }, {}, false},
    {"ProftpdDeleDenied",
     ProftpdServer::WhyUnavailable,
     [] { return std::make_unique<ProftpdServer>(); },
     {"<Limit DELE>\n  DenyAll\n</Limit>"},
     true},
};

void PrintTo(const Variant& variant, std::ostream* out) {
    *out << variant.name;
}

class ExactlyOnce : public ::testing::TestWithParam<Variant> {
protected:
    void SetUp() override {
        REQUIRE_PRIVATE_NETWORK();
        const std::string whyNot = GetParam().whyNot();
        if (!whyNot.empty()) GTEST_SKIP() << whyNot;
        MakeAppFolder(app.path(), {true, true, true, true});
        setenv("XDG_CONFIG_HOME", config.path().c_str(), 1);  // the key that seals the password
        server = GetParam().make();
        for (const std::string& line : GetParam().config) server->AddConfig(line);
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

    // One round: hits logged, one run, the profile counted. A line for the history.
    std::string Round(const std::string& what, bool deletes) {
        LogHits(kHitsPerRound);
        const RunResult r =
            shelltest::Run({app / "vantrel", "-profile", profile, "-retrieve"},
                           {"XDG_CONFIG_HOME=" + config.path()}, {"DISPLAY", "WAYLAND_DISPLAY"}, 60000);
        HitTally tally;
        std::string why;
        EXPECT_FALSE(r.hung) << what;
        EXPECT_TRUE(TallyNumberedHits(profile, logged, tally, why)) << what << ": " << why;
        std::string line = what + ": exit " + std::to_string(r.code) + ", " + std::to_string(logged) +
                           " hits logged, " + std::to_string(tally.lost) + " lost, " +
                           std::to_string(tally.extra) + " extra copies; on the server:";
        for (const std::string& name : ServerLogs()) line += " " + name;
        const std::string detail = line + "\n" + r.err;
        EXPECT_EQ(tally.lost, 0) << detail;
        EXPECT_EQ(tally.extra, 0) << detail;
        EXPECT_EQ(tally.damaged, 0) << detail;
        if (deletes) {
            EXPECT_EQ(r.code, 0) << detail;
            EXPECT_EQ(r.err, "") << detail;
            EXPECT_EQ(ServerLogs(), std::vector<std::string>{}) << detail;
        } else {
            EXPECT_EQ(r.code, 1) << detail;
            EXPECT_NE(r.err.find(kCannotDelete), std::string::npos) << detail;
            EXPECT_FALSE(ServerLogs().empty()) << "the refused deletion left nothing to hold\n" << detail;
        }
        return line;
    }

    TempDir app, config, work;
    const std::string profile = work / "site.kpv";
    std::unique_ptr<LocalFtpServer> server;
    int logged = 0;
};

TEST_P(ExactlyOnce, EveryRoundStoresEachHitOnce) {
    const bool refused = !GetParam().config.empty();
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
