#include "NetNamespace.h"

#include <gtest/gtest.h>

// The harness every server test builds on: a private loopback where port 80 is ours.
TEST(TestHarness, PrivateNetworkHasLoopbackAndFreeLowPorts) {
    REQUIRE_PRIVATE_NETWORK();
    std::string python = FindProgram("python3");
    if (python.empty()) GTEST_SKIP() << "python3 missing";
    ChildProcess server;
    ASSERT_TRUE(server.Start({python, "-m", "http.server", "--bind", "127.0.0.1", "80"}, "/dev/null", "/dev/null"));
    EXPECT_TRUE(WaitForPort(80, &server));
    server.Stop();
    EXPECT_FALSE(server.IsRunning());
}
