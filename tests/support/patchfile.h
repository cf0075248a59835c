#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace VelmoraTest {

/// Replaces the first `from` in the file by `to`, the way a hostile file is made from a sound
/// one the toolkit wrote; false when the file holds no `from`.
inline bool ReplaceInFile(const std::string& path, const std::string& from, const std::string& to)
{
    std::ifstream input(path, std::ios::binary);
    std::string content((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const std::size_t at = content.find(from);
    if (at == std::string::npos)
    {
        return false;
    }
    content.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << content;
    return true;
}

}  // namespace VelmoraTest
