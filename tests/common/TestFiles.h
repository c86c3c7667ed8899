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

// Replaces the file with the bytes given.
inline void WriteTextFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}
