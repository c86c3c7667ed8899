/*
 * Finds a proftpd, checks that it runs here, and supplies its configuration and command line.
 * WriteServerConfig and Command both build the file's path from dir(), so the two must keep the
 * same name.
 */
#include "ProftpdServer.h"

#include <unistd.h>

#include <cstdlib>
#include <sstream>

std::string ProftpdServer::Program() {
    std::string installed = FindProgram("proftpd");
    if (!installed.empty()) return installed;
    // Where scripts/unpack-deb.sh puts it.
    std::string cache;
    // A variable that is set but empty counts as unset. With only HOME=/root, the cache is
    // /root/.cache.
    if (const char* xdg = getenv("XDG_CACHE_HOME"); xdg && *xdg)
        cache = xdg;
    else if (const char* home = getenv("HOME"); home && *home)
        cache = std::string(home) + "/.cache";
    std::string unpacked = cache + "/vantrel/proftpd-core/usr/sbin/proftpd";
    return !cache.empty() && access(unpacked.c_str(), X_OK) == 0 ? unpacked : "";
}

std::string ProftpdServer::WhyUnavailable() {
    const std::string program = Program();
    if (program.empty()) return "not installed (scripts/setup.sh --tests unpacks Debian's proftpd-core)";
    std::string errors;
    // An executable file can still fail to start, for instance for want of a shared library, so it
    // is really run. The path is passed as $0, not pasted into the script, so spaces or quotes in
    // it do no harm, and exec makes the exit status proftpd's own.
    if (RunAndWait({"/bin/sh", "-c", "exec \"$0\" -v >/dev/null", program}, &errors) != 0)
        return program + " does not run: " + errors;
    return WhyNoNamespace();
}

bool ProftpdServer::WriteServerConfig(std::string* error) {
    // Every file the server writes stays in our folder: no /run, /var/log or wtmp.
    std::ostringstream conf;
    conf << "ServerType standalone\n"
            "ServerName \"Vantrel test\"\n"
            "DefaultServer on\n"
            "Port 21\n"
            "DefaultAddress 127.0.0.1\n"
            "SocketBindTight on\n"
            "UseIPv6 off\n"
            "UseReverseDNS off\n"
            "WtmpLog off\n"
            "DelayEngine off\n"
            "ControlsEngine off\n"
         << "PidFile " << (dir() / "proftpd.pid") << "\n"
         << "ScoreboardFile " << (dir() / "proftpd.scoreboard") << "\n"
         << "SystemLog " << (dir() / "system.log") << "\n"
         << "TransferLog " << (dir() / "xfer.log") << "\n"
         << "LogFormat protocol \"%r -> %s\"\n"
         << "ExtendedLog " << LogPath() << " ALL protocol\n"
         << "AuthOrder mod_auth_unix.c\n"
            "AuthPAM off\n"
            "RequireValidShell off\n"
            "TimesGMT off\n"
            "Umask 022\n"
            "AllowOverwrite on\n"
            "AllowRetrieveRestart on\n"
            "AllowStoreRestart on\n";
    // Extra directives follow the defaults at top level; an entry may itself hold several lines,
    // such as a whole block.
    for (const std::string& line : extraConfig()) conf << line << "\n";
    if (!WriteAll(dir() / "proftpd.conf", conf.str(), false, 0600)) {
        if (error) *error = "cannot write the configuration in " + dir().path();
        return false;
    }
    return true;
}

std::vector<std::string> ProftpdServer::Command() const {
    // --nodaemon keeps the server in the process that was started, so its pid stays the one to
    // watch and stop.
    return {Program(), "--nodaemon", "--config", dir() / "proftpd.conf"};
}
