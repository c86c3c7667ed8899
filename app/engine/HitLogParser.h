#pragma once
#include <string>

#include "QdxTypes.h"
#include "StatArray.h"

// Appends the hits of the hit log at `path` to `stats` in the log's order; `modified` becomes TRUE
// when any was appended. Lines that cannot be read are counted and reported in one box. FALSE when
// the file cannot be opened; throws std::bad_alloc when memory runs out (hits appended so far stay).
BOOL ParseLogFile(const std::string& path, CStatArray& stats, BOOL& modified);
