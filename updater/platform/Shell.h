#pragma once
// Shell commands, as the C library's system(): one command line run by /bin/sh -c.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tallowick::platform {

class Shell {
public:
    virtual ~Shell() = default;
    // Runs the command and waits for it; its wait status, or -1 when no shell could be started.
    virtual int system(const std::string& command) = 0;
};

// system() through /bin/sh -c. In a root other than "/", ROOT/bin comes first on the commands'
// PATH, so a sandbox's stand-in tools are found before the machine's own.
class PosixShell : public Shell {
public:
    explicit PosixShell(const std::string& root);
    int system(const std::string& command) override;

private:
    std::string m_path; // the commands' PATH; empty: the process's own
};

// Records every command; runs it too when given a shell to run it with (tests).
class RecordingShell : public Shell {
public:
    explicit RecordingShell(Shell* runner = nullptr) : m_runner(runner) {}
    int system(const std::string& command) override {
        {
            std::lock_guard lock(m_mutex);
            m_commands.push_back(command);
            if (observer)
                observer(command);
        }
        return m_runner ? m_runner->system(command) : 0;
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
    Shell* m_runner;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_commands;
};

} // namespace tallowick::platform
