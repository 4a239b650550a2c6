/*
 * Reads this process's environment variables and checks that a temporary file can be made.
 */
#include "platform/ProcessEnvironment.h"

#include <cstdio>
#include <cstdlib>

namespace tallowick::platform {

std::optional<std::string> PosixProcessEnvironment::variable(const std::string& name) const {
    const char* value = std::getenv(name.c_str());
    // An unset variable gives none, while one set to empty gives "".
    if (!value)
        return std::nullopt;
    return std::string(value);
}

bool PosixProcessEnvironment::createTemporaryFile() const {
    std::FILE* probe = std::tmpfile();
    if (!probe)
        return false;
    // A file from tmpfile is removed when closed, so the probe leaves nothing behind.
    std::fclose(probe);
    return true;
}

} // namespace tallowick::platform
