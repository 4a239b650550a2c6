#pragma once
// Shell commands, as the C library's system() runs them: one command line by /bin/sh -c.

#include <functional>
#include <mutex>
#include <string>
#include <vector>

namespace tallowick::platform {

class Shell {
public:
    virtual ~Shell() = default;
    // Runs the command and waits for it; its wait status, or -1 when no shell could be started.
    virtual int run(const std::string& command) = 0;
};

// system() through /bin/sh -c. In a root other than "/", ROOT/bin comes first on the commands'
// PATH, so a sandbox's stand-in tools are found before the machine's own.
class PosixShell : public Shell {
public:
    explicit PosixShell(const std::string& root);
    int run(const std::string& command) override;

private:
    std::string m_path; // the commands' PATH; empty: the process's own
};

} // namespace tallowick::platform
