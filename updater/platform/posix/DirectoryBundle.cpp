/*
 * Finds the program's resource and helper folders on disk and reads files from the resource
 * folder. fromEnvironment picks the resource folder in this order: the TALLOWICK_RESOURCES
 * variable, the installed share/tallowick under programPrefix, the given built-in path, then
 * /usr/share/tallowick. The helper folder is libexec/tallowick under the prefix, or under /usr
 * when the prefix is unknown. pathForResource and contentsOfResource answer only when stat finds a
 * regular file.
 */
#include "platform/posix/DirectoryBundle.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace tallowick::platform {

namespace {

bool isFile(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool isFolder(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

} // namespace

// Reads the /proc/self/exe link to the running executable and drops two components, so
// /opt/x/bin/tallowick gives /opt/x; any read error gives an empty string.
std::string programPrefix() {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return {};
    return program.parent_path().parent_path().string();
}

// The installed data folder: share/tallowick beside the program's own folder.
static std::string installedResources() {
    const std::string prefix = programPrefix();
    return prefix.empty() ? prefix : prefix + "/share/tallowick";
}

DirectoryBundle DirectoryBundle::fromEnvironment(const std::string& builtInPath) {
    const std::string prefix = programPrefix();
    const std::string auxiliary = (prefix.empty() ? "/usr" : prefix) + "/libexec/tallowick";
    // A set but empty variable counts as unset; a nonempty one is taken without checking that the
    // folder exists.
    if (const char* env = std::getenv("TALLOWICK_RESOURCES"); env && *env)
        return DirectoryBundle(env, auxiliary);
    if (const std::string installed = installedResources();
        !installed.empty() && isFolder(installed))
        return DirectoryBundle(installed, auxiliary);
    if (isFolder(builtInPath))
        return DirectoryBundle(builtInPath, auxiliary);
    return DirectoryBundle("/usr/share/tallowick", auxiliary);
}

std::optional<std::string> DirectoryBundle::pathForResource(std::string_view name,
                                                            std::string_view type) const {
    // A nonempty type becomes an extension: name "icon" with type "png" gives
    // <resources>/icon.png. Folders and missing paths give nullopt.
    std::string path = m_resourcePath + "/" + std::string(name);
    if (!type.empty())
        path += "." + std::string(type);
    if (!isFile(path))
        return std::nullopt;
    return path;
}

std::optional<std::string>
DirectoryBundle::contentsOfResource(std::string_view relativePath) const {
    // Refuses empty and absolute paths and any path containing "..", even inside a name such as
    // "a..b".
    if (relativePath.empty() || relativePath.front() == '/' ||
        relativePath.find("..") != std::string_view::npos)
        return std::nullopt;
    const std::string path = m_resourcePath + "/" + std::string(relativePath);
    if (!isFile(path))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream out;
    // Reads the whole file, in binary mode, into one string.
    out << in.rdbuf();
    return out.str();
}

} // namespace tallowick::platform
