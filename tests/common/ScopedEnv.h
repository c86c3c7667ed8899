#pragma once
#include <cstdlib>
#include <ctime>
#include <string>

// Sets (or with nullptr unsets) an environment variable for the lifetime of the object.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        const char* old = std::getenv(name);
        had_ = old != nullptr;
        if (had_) old_ = old;
        if (value)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ScopedEnv(const char* name, const std::string& value) : ScopedEnv(name, value.c_str()) {}
    ~ScopedEnv() { Restore(); }
    void Restore() {
        if (restored_) return;
        restored_ = true;
        if (had_)
            setenv(name_.c_str(), old_.c_str(), 1);
        else
            unsetenv(name_.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string name_;
    bool had_ = false;
    bool restored_ = false;
    std::string old_;
};

// TZ for the lifetime of the object (e.g. "Europe/Berlin" to cross daylight-saving changes).
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* tz) : env_("TZ", tz) { tzset(); }
    ~ScopedTimeZone() {
        env_.Restore();
        tzset();
    }

private:
    ScopedEnv env_;
};

// $XDG_CONFIG_HOME (settings, key file) pointed at a test folder.
class ScopedConfigHome {
public:
    explicit ScopedConfigHome(const std::string& dir) : env_("XDG_CONFIG_HOME", dir) {}

private:
    ScopedEnv env_;
};
