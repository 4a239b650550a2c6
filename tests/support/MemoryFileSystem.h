#pragma once
// Files and folders held in memory, behind the same interface and with the same answers as the
// real files: a write into a missing folder fails, a folder is not a readable file, a move does
// not replace a folder that holds something. Nothing on the machine is touched; host paths that
// resolve() gives name nothing there. Safe from any thread.

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/FileSystem.h"

namespace tallowick::test {

class MemoryFileSystem : public platform::FileSystem {
public:
    explicit MemoryFileSystem(std::string root = "/") : FileSystem(std::move(root)) {}

    bool fileExists(std::string_view path) const override;
    bool isDirectory(std::string_view path) const override;
    std::optional<std::string> readFile(std::string_view path) const override;
    bool writeFileAtomically(std::string_view path, std::string_view contents) const override;
    bool removeItem(std::string_view path) const override;
    bool createDirectories(std::string_view path) const override;
    bool moveItem(std::string_view from, std::string_view to) const override;
    std::vector<std::string> contentsOfDirectory(std::string_view path) const override;
    std::optional<std::uint64_t> fileSize(std::string_view path) const override;

private:
    struct Node {
        bool folder = false;
        std::string contents;
    };
    // Paths are kept in one form: "/a/b", without "." or ".." steps, doubled or trailing slashes;
    // the root folder "/" is always there and is not in the map.
    static std::string normal(std::string_view path);
    static std::string parentOf(const std::string& path);
    bool isFolderLocked(const std::string& path) const;
    bool hasChildrenLocked(const std::string& path) const;

    mutable std::mutex m_mutex;
    mutable std::map<std::string, Node> m_nodes;
};

} // namespace tallowick::test
