/* Preloaded into a web server's scripts (LD_PRELOAD) to make the moment a script removes or renames
 * "trafalyx.log" a moment a test controls; the script's own behaviour is unchanged otherwise.
 *   TRAFALYX_HOLD_LOG_REMOVAL=<marker>: creates the marker file and waits (at most 60 s) until the
 *     test has removed it, then goes on with the call.
 *   TRAFALYX_DELAY_LOG_REMOVAL_MS=<n>: waits n ms (at most 10 s) before the call. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

static int IsLog(const char* path) {
    if (!path) return 0;
    const char* slash = strrchr(path, '/');
    return strcmp(slash ? slash + 1 : path, "trafalyx.log") == 0;
}

static void Sleep(long ms) {
    struct timespec t = {ms / 1000, (ms % 1000) * 1000000L};
    while (nanosleep(&t, &t) != 0) {
    }
}

static void BeforeRemoval(const char* a, const char* b) {
    if (!IsLog(a) && !IsLog(b)) return;
    const char* delay = getenv("TRAFALYX_DELAY_LOG_REMOVAL_MS");
    if (delay) {
        long ms = atol(delay);
        Sleep(ms < 0 ? 0 : ms > 10000 ? 10000 : ms);
    }
    const char* marker = getenv("TRAFALYX_HOLD_LOG_REMOVAL");
    if (marker && *marker) {
        int fd = open(marker, O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd < 0) return;
        close(fd);
        for (int i = 0; i < 12000 && access(marker, F_OK) == 0; ++i) Sleep(5);
    }
}

int unlink(const char* path) {
    BeforeRemoval(path, NULL);
    int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "unlink");
    return real(path);
}

int unlinkat(int dir, const char* path, int flags) {
    BeforeRemoval(path, NULL);
    int (*real)(int, const char*, int) = (int (*)(int, const char*, int))dlsym(RTLD_NEXT, "unlinkat");
    return real(dir, path, flags);
}

int remove(const char* path) {
    BeforeRemoval(path, NULL);
    int (*real)(const char*) = (int (*)(const char*))dlsym(RTLD_NEXT, "remove");
    return real(path);
}

int rename(const char* from, const char* to) {
    BeforeRemoval(from, to);
    int (*real)(const char*, const char*) = (int (*)(const char*, const char*))dlsym(RTLD_NEXT, "rename");
    return real(from, to);
}

int renameat(int fromDir, const char* from, int toDir, const char* to) {
    BeforeRemoval(from, to);
    int (*real)(int, const char*, int, const char*) =
        (int (*)(int, const char*, int, const char*))dlsym(RTLD_NEXT, "renameat");
    return real(fromDir, from, toDir, to);
}
