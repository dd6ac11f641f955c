#pragma once
// A whole file's bytes, read or written at once.
#include <fstream>
#include <iterator>
#include <string>

namespace crvtest {

inline void write_bytes(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary | std::ios::trunc) << data;
}

inline std::string read_bytes(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), {});
}

}  // namespace crvtest
