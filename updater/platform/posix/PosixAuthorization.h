#pragma once
// The two real authorization backends. On the real system (root "/") polkit grants the right
// with an interactive check and pkexec starts the tool as the administrator; in any other root
// (a sandbox) the tool is started directly as the current user, and TALLOWICK_AUTH scripts the
// answers: "grant" (the default), "create-fail=STATUS", "refuse=STATUS".

#include "platform/BackendOnly.h"

#include <optional>
#include <string>

#include "platform/Authorization.h"

namespace tallowick::platform {

// The polkit action that stands for the administrator right; its policy ships with the
// program and names the one program pkexec may start with it, the install helper.
inline constexpr const char* kPolkitInstallAction = "org.tallowick.updater.install-dashboard";
inline constexpr const char* kPkexec = "/usr/bin/pkexec";

class PolkitAuthorization : public Authorization {
public:
    // `root` is the root mapping's folder ("" for "/"): pkexec gives the tool a clean
    // environment, so a root other than "/" is handed to it as "--root ROOT".
    explicit PolkitAuthorization(std::string root = {}) : m_root(std::move(root)) {}
    std::int32_t create(std::unique_ptr<AuthorizationRef>& ref) override;
    std::int32_t copyRights(AuthorizationRef& ref, const std::string& right,
                            std::uint32_t flags) override;
    std::int32_t executeWithPrivileges(AuthorizationRef& ref, const std::string& tool,
                                       const std::vector<std::string>& arguments,
                                       std::unique_ptr<ToolProcess>& process) override;
    void free(std::unique_ptr<AuthorizationRef> ref) override;

private:
    std::string m_root;
};

class SandboxAuthorization : public Authorization {
public:
    // From TALLOWICK_AUTH; none, with the reason in `error`, when its value is not understood.
    static std::optional<SandboxAuthorization> fromEnvironment(std::string& error);
    static std::optional<SandboxAuthorization> fromSetting(const std::string& setting,
                                                           std::string& error);

    std::int32_t create(std::unique_ptr<AuthorizationRef>& ref) override;
    std::int32_t copyRights(AuthorizationRef& ref, const std::string& right,
                            std::uint32_t flags) override;
    std::int32_t executeWithPrivileges(AuthorizationRef& ref, const std::string& tool,
                                       const std::vector<std::string>& arguments,
                                       std::unique_ptr<ToolProcess>& process) override;
    void free(std::unique_ptr<AuthorizationRef> ref) override;

private:
    std::int32_t m_createStatus = errAuthorizationSuccess;
    std::int32_t m_copyStatus = errAuthorizationSuccess;
};

// Starts the program (argv[0], a path) in a process group of its own, with the process's
// environment and its standard input from /dev/null, and returns at once
// with a handle that follows it and what it starts in its group; none when it is not an
// executable file or could not be started. A program whose handle is dropped before it ends is
// still waited for, so that it leaves no zombie behind.
std::unique_ptr<ToolProcess> startWatched(const std::vector<std::string>& argv);

} // namespace tallowick::platform
