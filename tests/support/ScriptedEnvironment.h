#pragma once
// The process environment as a test sets it: variables from a table (none by default), and
// whether a temporary file can be made.

#include <map>
#include <string>

#include "platform/ProcessEnvironment.h"

namespace tallowick::test {

class ScriptedEnvironment : public platform::ProcessEnvironment {
public:
    std::optional<std::string> variable(const std::string& name) const override {
        const auto it = variables.find(name);
        if (it == variables.end())
            return std::nullopt;
        return it->second;
    }
    bool createTemporaryFile() const override { return temporaryFiles; }

    std::map<std::string, std::string> variables;
    bool temporaryFiles = true;
};

} // namespace tallowick::test
