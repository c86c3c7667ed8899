#include "ShellQuote.h"

std::string ShellQuote(std::string_view arg, ShellQuoting how) {
    constexpr std::string_view kBare =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789/._-+,:@";
    if (how == ShellQuoting::Typed && !arg.empty() && arg.find_first_not_of(kBare) == std::string_view::npos)
        return std::string(arg);
    const bool cron = how == ShellQuoting::Crontab;
    std::string quoted = "'";
    for (const char c : arg) {
        if (c == '\'')
            quoted += "'\\''";
        else if (cron && c == '%')  // cron turns an unescaped "%" into a line end
            quoted += "\\%";
        else if (cron && c == '\\')  // cron keeps a backslash only before what it does not escape
            quoted += "\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}
