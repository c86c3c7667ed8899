#pragma once
#include <string>

// Gives the calling process a private mount namespace with an empty tmpfs over cron's spool folder,
// so that the real crontab program can be used without touching any real user's table. Root only;
// false with the reason otherwise (or when the cron package is missing). The program's path goes to
// *program.
bool EnterPrivateCrontab(std::string* program, std::string* reason = nullptr);

#define REQUIRE_PRIVATE_CRONTAB(program)                                                  \
    do {                                                                                  \
        std::string why_;                                                                 \
        if (!EnterPrivateCrontab(&(program), &why_)) GTEST_SKIP() << "crontab: " << why_; \
    } while (0)
