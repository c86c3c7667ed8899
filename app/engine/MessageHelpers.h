#pragma once
#include <cerrno>
#include <exception>
#include <string>
#include <string_view>

#include "QdxTypes.h"

// Message boxes and small text helpers shared by the dialogs.

// Shows the exception's text (at most 512 characters) in an OK box with the caption; returns the answer.
int ShowExceptionMessage(const char* caption, const std::exception& e);
int ShowExceptionMessage(const char* caption, const std::string& text);

// Shows the system's text for the error code in an information box captioned "Error"; nothing when
// the code is 0. The code is errno at the call unless given: POSIX calls do not clear errno when they
// succeed, so callers that need "nothing failed" set errno to 0 before the call they check.
void ShowLastErrorMessage(int error = errno);

// TRUE when the path names a file that can be opened for reading (folders count as missing).
BOOL FileExists(const char* path);

// Takes the next item of a delimited list off the front of source; FALSE when source was empty.
// Items are not trimmed and may be empty; a delimiter at the very end yields no further item.
BOOL GetToken(std::string& source, std::string& item, char delimiter);

// A failure's text: its message as the first line, then the reason (the file, the server's answer) on
// the lines after it; the message alone when there is no reason.
std::string WithReason(const std::string& message, const std::string& reason);
// "Cannot write /app/trafalyx.log.x1Y2z3: No space left on device": what failed on which file (made
// absolute) and the system's text for the error, errno at the call unless given.
std::string FileErrorText(const char* what, const std::string& path, int error = errno);

// Replaces every occurrence of `from` in one pass; the inserted text is not searched again.
void ReplaceAll(std::string& text, std::string_view from, std::string_view to);
