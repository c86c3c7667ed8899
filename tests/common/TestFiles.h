#pragma once
#include <fstream>
#include <sstream>
#include <string>

// The whole file as bytes; "" when it cannot be opened.
inline std::string ReadTextFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}
