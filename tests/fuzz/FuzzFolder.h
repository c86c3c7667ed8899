#pragma once
// The process-wide set-up of the fuzz targets that work on files: one private folder (in memory where
// /dev/shm exists, since files rewritten there are not flushed on close), local time with clock
// changes, and no message boxes.
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Notifier.h"

inline const std::string& FuzzFolder(const char* name) {
    static const std::string folder = [name] {
        std::string shm = std::string("/dev/shm/fuzz-") + name + "-XXXXXX";
        std::string tmp = std::string("/tmp/fuzz-") + name + "-XXXXXX";
        const char* made = mkdtemp(shm.data());
        if (!made && !(made = mkdtemp(tmp.data()))) std::abort();
        setenv("TZ", "Europe/Berlin", 1);
        tzset();
        struct Silent : INotifier {
            int MessageBox(const std::string&, const std::string&, unsigned) override { return IDOK; }
        };
        static Silent silent;
        SetNotifier(&silent);
        return std::string(made);
    }();
    return folder;
}
