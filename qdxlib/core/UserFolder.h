#pragma once
#include <sys/stat.h>

#include <string>

#include "QdxTypes.h"

// The per-user folder of the settings, the password key and the scheduled jobs, and the rule that
// keeps what is read from it out of other users' hands.

// $XDG_CONFIG_HOME when it is an absolute path, else <home>/.config; the home is $HOME when that is
// an absolute path, else the user database's entry for the real user id (cron may start the program
// without HOME, and a fixed fallback such as /tmp is a folder anyone can create first). Empty when
// no home is known.
QDX_API std::string UserConfigDir();
// <UserConfigDir()>/<sub>; empty when no home is known.
QDX_API std::string UserConfigPath(const std::string& sub);

// Whether `dir` can hold this user's private files: it, and every folder between it and the
// per-user folder when it lies there, must be a folder owned by the user or root that no one else
// can write (a sticky folder open to all, like /tmp, included; a group no other account uses is not
// someone else). With `create` missing folders are
// made (mode 0700). 1: usable; 0: a folder is missing (only without create); -1: refused, the
// reason (naming the folder) in `why`.
QDX_API int CheckPrivateFolder(const std::string& dir, bool create, std::string& why);
// The same rule for a file, given its attributes (fstat of the opened file): empty when it is
// owned by the user or root and no one else can write it, else the reason (with the chmod that
// mends a mode).
QDX_API std::string PrivateFileRefusal(const std::string& path, const struct stat& st);
