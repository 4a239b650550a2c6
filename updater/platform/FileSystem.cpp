/*
 * Builds host paths by putting the root folder, stripped of trailing slashes, in front of a system
 * path.
 */
#include "platform/FileSystem.h"

namespace tallowick::platform {

FileSystem::FileSystem(std::string root) : m_root(std::move(root)) {
    while (!m_root.empty() && m_root.back() == '/')
        m_root.pop_back();
}

std::string FileSystem::resolve(std::string_view systemPath) const {
    // With root "/r/" trimmed to "/r", both "a" and "/a" give "/r/a". With root "/", which trims
    // to "", "/a" stays "/a".
    if (systemPath.empty() || systemPath.front() != '/')
        return m_root + "/" + std::string(systemPath);
    return m_root + std::string(systemPath);
}

} // namespace tallowick::platform
