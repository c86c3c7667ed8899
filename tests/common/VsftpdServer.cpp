/*
 * Supplies the vsftpd side of a local FTP test server: whether it can run, its configuration and
 * its command line. The configuration goes into the server's own folder as vsftpd.conf, and the
 * command names that same path, so the file has to be written before the command is run.
 */
#include "VsftpdServer.h"

#include <filesystem>
#include <sstream>

std::string VsftpdServer::WhyUnavailable() {
    if (FindProgram("vsftpd").empty()) return "vsftpd not installed";
    return WhyNoNamespace();
}

bool VsftpdServer::WriteServerConfig(std::string* error) {
    std::error_code ec;
    std::filesystem::create_directories(dir() / "empty", ec);
    std::ostringstream conf;
    conf << "listen=YES\n"
            "listen_ipv6=NO\n"
            "listen_address=127.0.0.1\n"
            "listen_port=21\n"
            "background=NO\n"
            "anonymous_enable=NO\n"
            "local_enable=YES\n"
            "write_enable=YES\n"
            "local_umask=022\n"
            "pasv_enable=YES\n"
            "port_enable=YES\n"
            "connect_from_port_20=NO\n"
            "ascii_upload_enable=YES\n"
            "ascii_download_enable=YES\n"
            "dirmessage_enable=NO\n"
            "use_localtime=YES\n"
            "seccomp_sandbox=NO\n"
            "delay_failed_login=0\n"
            "pam_service_name=vantrel-ftp\n"
         << "secure_chroot_dir=" << (dir() / "empty") << "\n"
         << "xferlog_enable=YES\n"
            "xferlog_std_format=NO\n"
            "log_ftp_protocol=YES\n"
         << "vsftpd_log_file=" << LogPath() << "\n";
    // Extra lines follow the defaults so that a test can override one, such as local_umask.
    for (const std::string& line : extraConfig()) conf << line << "\n";
    // ec still holds the result of creating the empty folder; a folder that already exists leaves
    // it clear.
    if (ec || !WriteAll(dir() / "vsftpd.conf", conf.str(), false, 0600)) {
        if (error) *error = "cannot write the configuration in " + dir().path();
        return false;
    }
    return true;
}

std::vector<std::string> VsftpdServer::Command() const {
    return {FindProgram("vsftpd"), dir() / "vsftpd.conf"};
}
