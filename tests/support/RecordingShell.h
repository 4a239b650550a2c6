#pragma once
// The shell of the test rigs: records every command, and runs it too when given a shell.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Shell.h"

namespace tallowick::test {

// Records every command; runs it too when given a shell to run it with (tests).
class RecordingShell : public platform::Shell {
public:
    explicit RecordingShell(platform::Shell* runner = nullptr) : m_runner(runner) {}
    int run(const std::string& command) override {
        {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(command);
            if (observer)
                observer(command);
        }
        return m_runner ? m_runner->run(command) : 0;
    }
    std::vector<std::string> commands() const {
        std::lock_guard lock(m_mutex);
        return m_commands;
    }
    void clear() {
        std::lock_guard lock(m_mutex);
        m_commands.clear();
    }
    // Sees each command as it is recorded (set before the commands run).
    std::function<void(const std::string&)> observer;

private:
    platform::Shell* m_runner;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
};

} // namespace tallowick::test
