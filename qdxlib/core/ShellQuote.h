#pragma once
// One argument written for /bin/sh: in a command the program shows for a person to run, and on the
// crontab lines of scheduled tasks, which cron hands to /bin/sh.
#include <string>
#include <string_view>

#include "QdxTypes.h"

enum class ShellQuoting {
    // As a person types it: a word of only letters, digits and /._-+,:@ stays bare, anything else
    // goes in single quotes.
    Typed,
    // For a crontab line: always in single quotes (the program finds its own lines by them), with
    // what cron reads before the shell escaped too.
    Crontab,
};

// `arg` as one word for /bin/sh; inside single quotes only the quote itself needs care ('\'').
QDX_API std::string ShellQuote(std::string_view arg, ShellQuoting how);
