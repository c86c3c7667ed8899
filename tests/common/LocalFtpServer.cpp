/*
 * Runs an FTP server program, supplied by a derived class, for a user that exists only in
 * generated account files. Start() writes those files, lets the derived class write its
 * configuration, then launches a shell in a private mount namespace that mounts the files over the
 * system's and becomes the server. The file helpers work directly on the home folder from outside
 * the namespace, without going through FTP, and give what they create to the FTP user.
 */
#include "LocalFtpServer.h"

#include <crypt.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "TestFiles.h"

namespace fs = std::filesystem;

namespace {

std::string RandomText(size_t length) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789./";
    std::random_device rd;
    std::string s;
    // The alphabet has 64 characters, the ones crypt salts may use, so the index covers it exactly
    // and the text serves for salts as well as passwords.
    for (size_t i = 0; i < length; ++i) s += alphabet[rd() % 64];
    return s;
}

}  // namespace

// The group gets the same number as the user.
LocalFtpServer::LocalFtpServer(uid_t uid) : uid_(uid), gid_(static_cast<gid_t>(uid)) {
    // The password is new for every server, so nothing can rely on a fixed one.
    password_ = "Pw-" + RandomText(12);
    home_ = dir_ / "home";
}

LocalFtpServer::~LocalFtpServer() {
    // Derived parts are already destroyed here, so Stop() must not call a virtual method.
    Stop();
}

std::string LocalFtpServer::WhyNoNamespace() {
    for (const char* program : {"unshare", "mount"})
        if (FindProgram(program).empty()) return std::string(program) + " not installed";
    if (geteuid() != 0) return "needs root";
    return "";
}

bool LocalFtpServer::WriteAll(const std::string& path, const std::string& content, bool append, mode_t mode) {
    {
        std::ofstream out(path, std::ios::binary | (append ? std::ios::app : std::ios::trunc));
        if (!out) return false;
        out << content;
        if (!out.flush()) return false;
    }
    // Set explicitly because the mode of a newly created file depends on the umask. The stream is
    // closed by then.
    return chmod(path.c_str(), mode) == 0;
}

bool LocalFtpServer::WriteUserFiles(std::string* error) {
    auto fail = [&](const std::string& what) {
        if (error) *error = what;
        return false;
    };
    // Other users (the FTP user once the server drops privileges) must reach the home below the temp folder.
    if (chmod(dir_.path().c_str(), 0755) != 0) return fail("chmod " + dir_.path());
    std::error_code ec;
    // A folder that already exists is no error, so a repeated Start() keeps the home and its
    // files.
    fs::create_directories(home_, ec);
    fs::create_directories(dir_ / "pam.d", ec);
    if (ec || chown(home_.c_str(), uid_, gid_) != 0 || chmod(home_.c_str(), 0755) != 0)
        return fail("cannot prepare " + home_);

    // The prefix $6$ selects SHA-512 crypt, with 16 random characters as salt.
    std::string setting = "$6$" + RandomText(16) + "$";
    struct crypt_data data {};
    const char* hash = crypt_r(password_.c_str(), setting.c_str(), &data);
    // crypt_r reports failure either by null or by a string that starts with an asterisk,
    // depending on the library. On success the hash may point into data, which must therefore live
    // until the shadow line is built.
    if (!hash || hash[0] == '*') return fail("crypt_r failed");

    std::string passwd = ReadTextFile("/etc/passwd");
    // Without a final newline the added user would be glued to the last existing entry. The same
    // holds for shadow below.
    if (!passwd.empty() && passwd.back() != '\n') passwd += '\n';
    passwd += user_ + ":x:" + std::to_string(uid_) + ":" + std::to_string(gid_) + "::" + home_ + ":/bin/sh\n";
    std::string shadow = ReadTextFile("/etc/shadow");
    if (!shadow.empty() && shadow.back() != '\n') shadow += '\n';
    shadow += user_ + ":" + hash + ":19000:0:99999:7:::\n";
    // The password is checked against the generated shadow file; nodelay spares the pause after a
    // failed login. Since the whole pam.d folder is mounted over, this service is the only one the
    // server sees, and its configuration must name vantrel-ftp.
    std::string pam =
        "auth required pam_unix.so nodelay\n"
        "account required pam_unix.so\n"
        "session required pam_permit.so\n";
    if (!WriteAll(dir_ / "passwd", passwd, false, 0644) || !WriteAll(dir_ / "shadow", shadow, false, 0600) ||
        !WriteAll(dir_ / "pam.d/vantrel-ftp", pam, false, 0644))
        return fail("cannot write the user's files in " + dir_.path());
    return true;
}

bool LocalFtpServer::Start(std::string* error) {
    // The old server must release the port before its files are rewritten and a new one starts.
    Stop();
    if (!WriteUserFiles(error) || !WriteServerConfig(error)) return false;
    // The bind mounts live only in the server's private mount namespace and vanish with it.
    // Appended piece by piece: GCC's -O3 takes "'" + s for an overlapping copy.
    std::string script;
    // Single quotes keep spaces and shell characters in a path literal. The text itself must
    // contain no single quote, as none is escaped here.
    auto add = [&script](const std::string& text, const std::string& quoted) {
        script += text;
        script += '\'';
        script += quoted;
        script += '\'';
    };
    add("mount --bind ", dir_ / "passwd");
    add(" /etc/passwd && mount --bind ", dir_ / "shadow");
    add(" /etc/shadow && mount --bind ", dir_ / "pam.d");
    // The && chain keeps the server from starting against the real account files if a mount fails.
    // exec replaces the shell, so the process that process_ stops is the server and not a parent
    // shell.
    script += " /etc/pam.d && exec";
    for (const std::string& arg : Command()) add(" ", arg);
    std::string output = dir_ / "server.out";
    if (!process_.Start(
            {FindProgram("unshare"), "--mount", "--propagation", "private", "--", "/bin/sh", "-c", script},
            output, output)) {
        if (error) *error = std::string("cannot start ") + Name();
        return false;
    }
    // Passing the process lets the wait take account of a server that ends early, for instance on
    // a bad configuration line.
    if (!WaitForPort(port(), &process_)) {
        process_.Stop();
        if (error) *error = std::string(Name()) + " ended without listening: " + ReadTextFile(output);
        return false;
    }
    return true;
}

void LocalFtpServer::Stop() {
    process_.Stop();
}

bool LocalFtpServer::WriteFile(const std::string& relative, const std::string& content, bool append) const {
    std::string path = PathOf(relative);
    fs::path parent = fs::path(path).parent_path();
    // For "a/b/c.txt" the parent is home/a/b, so MakeDir gets "a/b" and creates both levels as
    // needed.
    if (!fs::exists(parent) && !MakeDir(fs::relative(parent, home_).string())) return false;
    if (!WriteAll(path, content, append, 0644)) return false;
    // The tests write as root; without the change of owner the FTP user could read the file but
    // not write to it.
    return chown(path.c_str(), uid_, gid_) == 0;
}

bool LocalFtpServer::MakeDir(const std::string& relative) const {
    // Create each missing level owned by the FTP user, so the server can write there.
    fs::path path = home_;
    for (const fs::path& part : fs::path(relative)) {
        if (part.empty() || part == ".") continue;
        path /= part;
        // Existing levels are left alone, including their owner and mode.
        if (fs::exists(path)) continue;
        if (mkdir(path.c_str(), 0755) != 0 || chown(path.c_str(), uid_, gid_) != 0) return false;
    }
    return true;
}

bool LocalFtpServer::Exists(const std::string& relative) const {
    return fs::exists(PathOf(relative));
}

std::string LocalFtpServer::ReadFile(const std::string& relative) const {
    return ReadTextFile(PathOf(relative));
}

std::string LocalFtpServer::Log() const {
    return ReadTextFile(LogPath());
}
