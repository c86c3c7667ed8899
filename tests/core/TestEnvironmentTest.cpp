#include <gtest/gtest.h>

#include <cstdlib>

// Every variable a test executable declares reaches it, not just the first.
TEST(TestHarness, SetsEveryDeclaredVariable) {
    ASSERT_NE(std::getenv("VANTREL_PROBE_A"), nullptr);
    ASSERT_NE(std::getenv("VANTREL_PROBE_B"), nullptr);
    EXPECT_STREQ(std::getenv("VANTREL_PROBE_B"), "two words");
}
