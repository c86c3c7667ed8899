/*
 * Generates a lighttpd configuration in a temporary folder, runs the server on it and waits for
 * its port. The static checks tell beforehand whether the programs and the CGI module are present.
 * Start() turns the prefixes and extra lines gathered earlier into configuration text, so changes
 * to them take effect only at the next Start(). The server's console output and error log lie in
 * the same folder, where a failed start and ErrorLog() read them.
 */
#include "LighttpdServer.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "TestFiles.h"

namespace {

// lighttpd's configuration strings are double-quoted with backslash escapes.
std::string Quoted(const std::string& s) {
    std::string out = "\"";
    // A value a"b comes out as "a\"b"; without the escape the quote would end the string early.
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}

// The folder only proves that mod_cgi is installed; its path is not handed to lighttpd.
std::string ModuleFolder() {
    for (const char* dir : {"/usr/lib/lighttpd", "/usr/lib64/lighttpd", "/usr/local/lib/lighttpd"})
        if (std::filesystem::exists(std::string(dir) + "/mod_cgi.so")) return dir;
    return "";
}

}  // namespace

std::string LighttpdServer::WhyUnavailable() {
    for (const char* program : {"lighttpd", "perl"})
        if (FindProgram(program).empty()) return std::string(program) + " not installed";
    if (ModuleFolder().empty()) return "lighttpd's mod_cgi not found";
    if (geteuid() != 0) return "needs root";
    return "";
}

std::string LighttpdServer::WhyNoPhp() {
    return FindProgram("php-cgi").empty() ? "php-cgi not installed" : "";
}

bool LighttpdServer::Start(std::string* error) {
    // A second Start() must first free the port and end the earlier process.
    Stop();
    std::ostringstream conf;
    conf << "server.document-root = " << Quoted(root_) << "\n"
         << "server.bind = " << Quoted(host_) << "\n"
         << "server.port = " << port() << "\n"
         << "server.modules = (\"mod_cgi\")\n"
         << "server.errorlog = " << Quoted(dir_ / "error.log") << "\n"
         << "server.breakagelog = " << Quoted(dir_ / "error.log") << "\n"
         << "server.max-request-field-size = 65535\n"
         << "server.max-request-size = 1024\n"
         // Like many servers, pass encoded control characters on to the scripts, which must cope.
         << "server.http-parseopts = (\"url-ctrls-reject\" => \"disable\")\n"
         << "index-file.names = (\"index.html\")\n"
         << "mimetype.assign = (\".gif\" => \"image/gif\", \".html\" => \"text/html\", "
            "\".txt\" => \"text/plain\", \"\" => \"application/octet-stream\")\n"
         << "cgi.assign = (\".cgi\" => " << Quoted(FindProgram("perl"));
    // Without php-cgi the mapping is left out, and the rest of the configuration still works.
    if (WhyNoPhp().empty()) conf << ", \".php\" => " << Quoted(FindProgram("php-cgi"));
    conf << ")\n";
    for (const std::string& prefix : noScripts_) {
        std::string pattern = "^";
        // Escapes what a regular expression could read as an operator: "/a.b/" gives ^/a\.b/,
        // where the dot matches only a dot.
        for (char c : prefix) {
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '/' && c != '-' && c != '_')
                pattern += "\\";
            pattern += c;
        }
        conf << "$HTTP[\"url\"] =~ \"" << pattern << "\" { cgi.assign = () }\n";
    }
    // These come last, so a line such as server.modules += finds the list it extends already set.
    for (const std::string& line : extraConfig_) conf << line << "\n";
    {
        // The inner scope closes the file before lighttpd reads it.
        std::ofstream out(dir_ / "lighttpd.conf");
        out << conf.str();
        if (!out.flush()) {
            if (error) *error = "cannot write " + (dir_ / "lighttpd.conf");
            return false;
        }
    }
    std::string output = dir_ / "lighttpd.out";
    // With -D lighttpd stays in the foreground, so process_ holds the server itself and can stop
    // it.
    if (!process_.Start({FindProgram("lighttpd"), "-D", "-f", dir_ / "lighttpd.conf"}, output, output)) {
        if (error) *error = "cannot start lighttpd";
        return false;
    }
    if (!WaitForPort(port(), &process_)) {
        process_.Stop();
        if (error)
            *error = "lighttpd ended without listening: " + ReadTextFile(output) +
                     ReadTextFile(dir_ / "error.log");
        return false;
    }
    return true;
}

std::string LighttpdServer::ErrorLog() const {
    return ReadTextFile(dir_ / "lighttpd.out") + ReadTextFile(dir_ / "error.log");
}
