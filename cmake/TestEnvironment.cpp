// Sets the variables a test executable declares (VAR=value items separated by "|") before any test or static object runs.
#include <cstdlib>
#include <string>

namespace {
struct TestEnvironment {
    TestEnvironment() {
        std::string all = VANTREL_TEST_ENV;
        size_t start = 0;
        while (start < all.size()) {
            size_t end = all.find('|', start);
            if (end == std::string::npos) end = all.size();
            std::string line = all.substr(start, end - start);
            size_t eq = line.find('=');
            if (eq != std::string::npos) setenv(line.substr(0, eq).c_str(), line.substr(eq + 1).c_str(), 1);
            start = end + 1;
        }
    }
} const kTestEnvironment __attribute__((init_priority(101)));
}  // namespace
