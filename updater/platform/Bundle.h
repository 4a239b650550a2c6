#pragma once
// The application bundle's resources folder (a host path, not under the root mapping).

#include <optional>
#include <string>
#include <string_view>

namespace tallowick::platform {

class Bundle {
public:
    explicit Bundle(std::string resourcePath, std::string auxiliaryPath = {})
        : m_resourcePath(std::move(resourcePath)), m_auxiliaryPath(std::move(auxiliaryPath)) {}
    // TALLOWICK_RESOURCES, else the installed data folder, else the source tree's resources;
    // the auxiliary programs from "libexec/tallowick" beside the program's folder.
    static Bundle fromEnvironment(const std::string& builtInPath);

    const std::string& resourcePath() const { return m_resourcePath; }
    // pathForResource:ofType: — the path when the file exists.
    std::optional<std::string> pathForResource(std::string_view name, std::string_view type) const;
    // The bytes of a file given relative to the resources folder; none when it cannot be read.
    std::optional<std::string> contentsOfResource(std::string_view relativePath) const;
    // pathForAuxiliaryExecutable: — where the program's helper program of that name is (a host
    // path; whether it is there is for the one who starts it to find out).
    std::string pathForAuxiliaryExecutable(std::string_view name) const {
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
