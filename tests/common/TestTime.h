#pragma once
#include <ctime>

#include "CivilTime.h"

// Local time from its fields, the way the hit parser reads them.
inline time_t LocalTime(int y, int mo, int d, int h, int mi, int s) {
    std::tm tm = LocalTm(y, mo, d, h, mi, s);
    return std::mktime(&tm);
}
