#pragma once
// The bundle as two folders of the machine: the resources, and the helper programs.

#include "platform/BackendOnly.h"

#include <optional>
#include <string>
#include <string_view>

#include "platform/Bundle.h"

namespace tallowick::platform {

class DirectoryBundle : public Bundle {
public:
    explicit DirectoryBundle(std::string resourcePath, std::string auxiliaryPath = {})
        : m_resourcePath(std::move(resourcePath)), m_auxiliaryPath(std::move(auxiliaryPath)) {}
    // TALLOWICK_RESOURCES, else the installed data folder, else the source tree's resources;
    // the auxiliary programs from "libexec/tallowick" beside the program's folder.
    static DirectoryBundle fromEnvironment(const std::string& builtInPath);

    const std::string& resourcePath() const override { return m_resourcePath; }
    std::optional<std::string> pathForResource(std::string_view name,
                                               std::string_view type) const override;
    std::optional<std::string> contentsOfResource(std::string_view relativePath) const override;
    std::string pathForAuxiliaryExecutable(std::string_view name) const override {
        return m_auxiliaryPath + "/" + std::string(name);
    }

private:
    std::string m_resourcePath;
    std::string m_auxiliaryPath;
};

// The folder that holds the program's own folder: the prefix it is installed under (or the build
// folder), where share/tallowick and lib/tallowick are. Empty when it cannot be told.
std::string programPrefix();

} // namespace tallowick::platform
