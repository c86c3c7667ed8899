/*
 * Covers cron's spool folder with an empty tmpfs in a mount namespace of the process's own. The
 * program and the folder are checked first, so a machine lacking them fails before any namespace
 * is entered.
 */
#include "PrivateCrontab.h"

#include <grp.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "NetNamespace.h"
#include "PrivateMounts.h"

bool EnterPrivateCrontab(std::string* program, std::string* reason) {
    auto fail = [&](const std::string& why) {
        if (reason) *reason = why;
        return false;
    };
    if (geteuid() != 0) return fail("needs root for a private mount namespace");
    *program = FindProgram("crontab");
    if (program->empty()) return fail("no crontab program (Debian package cron)");
    const char* spool = "/var/spool/cron/crontabs";
    struct stat st {};
    if (stat(spool, &st) != 0 || !S_ISDIR(st.st_mode)) return fail(std::string("no folder ") + spool);
    if (!EnterPrivateMounts(reason)) return false;
    const group* crontab = getgrnam("crontab");
    // Mode 1730 lets the group create and open files but not list the folder. Group 0 stands in
    // when there is no crontab group.
    const std::string options = "mode=1730,gid=" + std::to_string(crontab ? crontab->gr_gid : 0);
    if (mount("tmpfs", spool, "tmpfs", 0, options.c_str()) != 0)
        return fail(std::string("tmpfs over the spool: ") + std::strerror(errno));
    return true;
}
