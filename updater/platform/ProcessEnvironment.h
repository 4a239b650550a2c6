#pragma once
// The process's own environment as the logic sees it: its variables and whether a temporary file
// can be made. The logic only reads it; what a started program should see differently is handed
// to that program, never set here.

#include <optional>
#include <string>

namespace tallowick::platform {

class ProcessEnvironment {
public:
    virtual ~ProcessEnvironment() = default;
    // The value of a variable, none when it is not set.
    virtual std::optional<std::string> variable(const std::string& name) const = 0;
    // Makes a temporary file and removes it again (tmpfile): whether that worked.
    virtual bool createTemporaryFile() const = 0;
};

// The real process environment (getenv, tmpfile).
class PosixProcessEnvironment : public ProcessEnvironment {
public:
    std::optional<std::string> variable(const std::string& name) const override;
    bool createTemporaryFile() const override;
};

} // namespace tallowick::platform
