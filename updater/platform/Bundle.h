#pragma once
// The application bundle: its resources and its helper programs.

#include <optional>
#include <string>
#include <string_view>

namespace tallowick::platform {

class Bundle {
public:
    virtual ~Bundle() = default;

    // The resources folder (a host path, not under the root mapping).
    virtual const std::string& resourcePath() const = 0;
    // pathForResource:ofType: — the path when the file exists.
    virtual std::optional<std::string> pathForResource(std::string_view name,
                                                       std::string_view type) const = 0;
    // The bytes of a file given relative to the resources folder; none when it cannot be read
    // or the path would leave the folder.
    virtual std::optional<std::string> contentsOfResource(std::string_view relativePath) const = 0;
    // pathForAuxiliaryExecutable: — where the program's helper program of that name is (a host
    // path; whether it is there is for the one who starts it to find out).
    virtual std::string pathForAuxiliaryExecutable(std::string_view name) const = 0;
};

} // namespace tallowick::platform
