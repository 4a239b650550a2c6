#pragma once
// Files under the root mapping: the system's fixed paths ("/System/Library/...") are used as
// they stand and resolved under the root folder. The mapping itself is plain text and the same
// for every file system; what is behind it (the real files, or a test's memory) is the backend's.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tallowick::platform {

class FileSystem {
public:
    virtual ~FileSystem() = default;

    // The root folder, without a trailing slash; "" for "/".
    const std::string& root() const { return m_root; }
    // The host path of a system path.
    std::string resolve(std::string_view systemPath) const;

    virtual bool fileExists(std::string_view path) const = 0;
    virtual bool isDirectory(std::string_view path) const = 0;
    virtual std::optional<std::string> readFile(std::string_view path) const = 0;
    // Writes the whole file or leaves the old one whole: a failed write never leaves a part.
    virtual bool writeFileAtomically(std::string_view path, std::string_view contents) const = 0;
    // Removes a file or a whole folder; false when nothing was there or it could not go.
    virtual bool removeItem(std::string_view path) const = 0;
    virtual bool createDirectories(std::string_view path) const = 0;
    virtual bool moveItem(std::string_view from, std::string_view to) const = 0;
    // The names in the folder (not their paths), in no particular order.
    virtual std::vector<std::string> contentsOfDirectory(std::string_view path) const = 0;
    virtual std::optional<std::uint64_t> fileSize(std::string_view path) const = 0;

protected:
    explicit FileSystem(std::string root);
    FileSystem(const FileSystem&) = default;
    FileSystem& operator=(const FileSystem&) = default;

private:
    std::string m_root;
};

} // namespace tallowick::platform
