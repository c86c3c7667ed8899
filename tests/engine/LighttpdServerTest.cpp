/*
 * Starts lighttpd on a temporary tree and checks with real requests which scripts run, which are
 * sent as plain files, and what a missing path gives.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "HttpClient.h"
#include "LighttpdServer.h"

namespace {
void Put(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}
}  // namespace

TEST(LighttpdServer, RunsPerlAndPhpScriptsAndServesFilesWhereScriptsMayNotRun) {
    REQUIRE_LIGHTTPD();
    TempDir root;
    std::filesystem::create_directories(root / "cgi-bin");
    std::filesystem::create_directories(root / "static");
    // The same source goes to both folders, so the body tells what happened: "agent=" and the
    // header value if Perl ran it, the source text itself if it was served as a file.
    const std::string perl =
        "print \"Content-Type: text/plain\\r\\n\\r\\nagent=\" . $ENV{'HTTP_USER_AGENT'};\n";
    Put(root / "cgi-bin/t.cgi", perl);
    Put(root / "static/t.cgi", perl);
    Put(root / "cgi-bin/t.php", "<?php echo 'php ' . 'ran';");

    LighttpdServer server(root.path());
    server.NoScriptsBelow("/static/");
    std::string error;
    ASSERT_TRUE(server.Start(&error)) << error;

    std::string body;
    // Large header fields reach the script.
    std::string agent(10000, 'A');
    EXPECT_EQ(CurlGet(server.Url("/cgi-bin/t.cgi"), {"User-Agent: " + agent}, &body), 200);
    EXPECT_EQ(body, "agent=" + agent);
    EXPECT_EQ(CurlGet(server.Url("/static/t.cgi"), {}, &body), 200);
    EXPECT_EQ(body, perl);
    // An empty reason means PHP can be used; otherwise the PHP request is left out and the rest of
    // the test still counts.
    if (LighttpdServer::WhyNoPhp().empty()) {
        EXPECT_EQ(CurlGet(server.Url("/cgi-bin/t.php"), {}, &body), 200) << server.ErrorLog();
        EXPECT_EQ(body, "php ran");
    }
    EXPECT_EQ(CurlGet(server.Url("/missing.cgi"), {}, &body), 404);
}
