#pragma once
// A whole file's bytes, for tests that look at what a program wrote or read a data file.

#include <filesystem>
#include <string>

namespace tallowick::test {

// The file's bytes as they are (no newline translation); "" when it is missing or unreadable.
std::string readFile(const std::filesystem::path& path);

} // namespace tallowick::test
