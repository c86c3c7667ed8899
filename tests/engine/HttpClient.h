#pragma once
#include <string>
#include <vector>

#include "TestDirs.h"

// Sends one GET with the curl program, as a visitor's browser would. Returns the HTTP status
// (0 when curl failed) and fills body with the reply's body.
int CurlGet(const std::string& url, const std::vector<std::string>& headers, std::string* body = nullptr);
