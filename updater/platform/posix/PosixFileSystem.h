#pragma once
// The real files under the root named by TALLOWICK_ROOT (default "/").

#include "platform/BackendOnly.h"

#include <optional>
#include <string>
#include <string_view>

#include "platform/FileSystem.h"

namespace tallowick::platform {

class PosixFileSystem : public FileSystem {
public:
    // A root that would break an unquoted shell command, is not absolute or is not a folder
    // is refused: fromEnvironment() then gives no file system and the reason in `error`.
    static std::optional<PosixFileSystem> fromEnvironment(std::string& error);
    static bool isSafeRoot(std::string_view root, std::string& error);

    explicit PosixFileSystem(std::string root) : FileSystem(std::move(root)) {}

    bool fileExists(std::string_view path) const override;
    bool isDirectory(std::string_view path) const override;
    std::optional<std::string> readFile(std::string_view path) const override;
    // Writes to a temporary file beside the target, synced, and renames it over the target.
    bool writeFileAtomically(std::string_view path, std::string_view contents) const override;
    bool removeItem(std::string_view path) const override;
    bool createDirectories(std::string_view path) const override;
    bool moveItem(std::string_view from, std::string_view to) const override;
    std::vector<std::string> contentsOfDirectory(std::string_view path) const override;
    std::optional<std::uint64_t> fileSize(std::string_view path) const override;
};

} // namespace tallowick::platform
