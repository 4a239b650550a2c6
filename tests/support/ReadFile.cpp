/*
 * Reads a whole file in binary mode into a string by streaming its buffer.
 */
#include "ReadFile.h"

#include <fstream>
#include <sstream>

namespace tallowick::test {

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

} // namespace tallowick::test
