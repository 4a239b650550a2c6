/*
 * Makes a uniquely named temporary folder with mkdtemp and removes its whole tree when the object
 * is destroyed.
 */
#include "TempRoot.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace tallowick::test {

TempRoot::TempRoot(std::string_view prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary root");
    m_path = pattern;
}

TempRoot::~TempRoot() {
    std::error_code ec;
    // Errors are swallowed so the destructor never throws.
    std::filesystem::remove_all(m_path, ec);
}

} // namespace tallowick::test
