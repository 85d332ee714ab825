// A whole file's bytes, read or written in one call, for fixtures and logs.
#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace test_support {

// Empty when the file cannot be read.
inline std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void WriteText(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace test_support
