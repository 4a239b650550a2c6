#include "platform/posix/PosixAuthorization.h"

#include <cerrno>
#include <charconv>
#include <csignal>
#include <thread>
#include <unistd.h>

#include <sys/wait.h>

#include "platform/posix/Spawn.h"

namespace tallowick::platform {

namespace {

// A child process that leads its own process group, reaped when it is seen to end or, once the
// handle is dropped, by a thread of its own. It has ended when no process of its group is left:
// an installer may hand its work to a child and return at once.
class ChildProcess : public ToolProcess {
public:
    ChildProcess(pid_t pid, bool throughPkexec) : m_pid(pid), m_throughPkexec(throughPkexec) {}
    ~ChildProcess() override {
        if (m_ended)
            return;
        std::thread([pid = m_pid] {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool hasEnded() override {
        if (!m_ended) {
            int status = 0;
            const pid_t r = ::waitpid(m_pid, &status, WNOHANG);
            if (r == m_pid) {
                m_ended = true;
                m_exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
                             : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                                   : -1;
            } else if (r < 0 && errno != EINTR) {
                m_ended = true; // not our child any more: nothing left to follow
            }
        }
        return m_ended && !groupAlive();
    }
    int exitCode() const override { return m_exitCode; }
    // pkexec ends with 126 when the dialog was dismissed and 127 when the right was refused,
    // before it ran anything.
    std::int32_t authorizationStatus() const override {
        if (!m_throughPkexec || !m_ended)
            return errAuthorizationSuccess;
        if (m_exitCode == 126)
            return errAuthorizationCanceled;
        if (m_exitCode == 127)
            return errAuthorizationDenied;
        return errAuthorizationSuccess;
    }

private:
    // A process of the group is still there (one that runs as another user, as under pkexec,
    // answers EPERM).
    bool groupAlive() const { return ::kill(-m_pid, 0) == 0 || errno == EPERM; }

    pid_t m_pid;
    bool m_throughPkexec;
    bool m_ended = false;
    int m_exitCode = -1;
};

} // namespace

std::unique_ptr<ToolProcess> startWatched(const std::vector<std::string>& argv) {
    if (argv.empty() || ::access(argv[0].c_str(), X_OK) != 0)
        return nullptr;
    // Its own process group keeps a Ctrl-C meant for this program away from an installer in
    // the middle of its work.
    const pid_t pid =
        spawnProcess(argv, environmentWith("", ""), {.noInput = true, .ownProcessGroup = true});
    if (pid < 0)
        return nullptr;
    return std::make_unique<ChildProcess>(pid, argv[0] == kPkexec);
}

// ---- polkit ---------------------------------------------------------------------------------

std::int32_t PolkitAuthorization::create(std::unique_ptr<AuthorizationRef>& ref) {
    ref = std::make_unique<AuthorizationRef>();
    return errAuthorizationSuccess;
}

std::int32_t PolkitAuthorization::copyRights(AuthorizationRef& ref, const std::string& right,
                                             std::uint32_t /*flags*/) {
    // Asked without a dialog: the one password dialog of an installation is pkexec's, when the
    // install helper starts. Here a right that no password could obtain is refused at once.
    const std::vector<std::string> argv{"/usr/bin/pkcheck", "--action-id", kPolkitInstallAction,
                                        "--process", std::to_string(::getpid())};
    const int status = spawnAndWait(argv, environmentWith("", ""));
    if (status == -1 || !WIFEXITED(status))
        return errAuthorizationInternal;
    switch (WEXITSTATUS(status)) {
    case 0: // granted without a password
    case 2: // obtainable with a password
        ref.rights.push_back(right);
        return errAuthorizationSuccess;
    case 1:
        return errAuthorizationDenied;
    default:
        return errAuthorizationInternal;
    }
}

std::int32_t PolkitAuthorization::executeWithPrivileges(AuthorizationRef& ref,
                                                        const std::string& tool,
                                                        const std::vector<std::string>& arguments,
                                                        std::unique_ptr<ToolProcess>& process) {
    if (ref.rights.empty())
        return errAuthorizationDenied;
    if (::access(tool.c_str(), X_OK) != 0)
        return errAuthorizationToolExecuteFailure;
    // pkexec asks for the password, then runs the tool as its child, in the same process group,
    // and ends when it does, with its exit code. It gives the tool a clean environment.
    std::vector<std::string> argv{kPkexec, tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    if (!m_root.empty())
        argv.insert(argv.end(), {"--root", m_root});
    process = startWatched(argv);
    return process ? errAuthorizationSuccess : errAuthorizationToolExecuteFailure;
}

void PolkitAuthorization::free(std::unique_ptr<AuthorizationRef>) {}

// ---- sandbox --------------------------------------------------------------------------------

std::optional<SandboxAuthorization> SandboxAuthorization::fromEnvironment(std::string& error) {
    const char* setting = std::getenv("TALLOWICK_AUTH");
    return fromSetting(setting ? setting : "", error);
}

std::optional<SandboxAuthorization> SandboxAuthorization::fromSetting(const std::string& setting,
                                                                      std::string& error) {
    SandboxAuthorization auth;
    if (setting.empty() || setting == "grant")
        return auth;
    const auto status = [&](std::string_view prefix, std::int32_t& into) {
        if (setting.compare(0, prefix.size(), prefix) != 0)
            return false;
        const char* first = setting.data() + prefix.size();
        const char* last = setting.data() + setting.size();
        std::int32_t value = 0;
        const auto [end, ec] = std::from_chars(first, last, value);
        if (ec != std::errc() || end != last || first == last || value == 0)
            return false;
        into = value;
        return true;
    };
    if (status("create-fail=", auth.m_createStatus) || status("refuse=", auth.m_copyStatus))
        return auth;
    error = "TALLOWICK_AUTH=\"" + setting +
            "\" is not one of grant, create-fail=STATUS, refuse=STATUS (STATUS a non-zero "
            "number)";
    return std::nullopt;
}

std::int32_t SandboxAuthorization::create(std::unique_ptr<AuthorizationRef>& ref) {
    if (m_createStatus != errAuthorizationSuccess)
        return m_createStatus;
    ref = std::make_unique<AuthorizationRef>();
    return errAuthorizationSuccess;
}

std::int32_t SandboxAuthorization::copyRights(AuthorizationRef& ref, const std::string& right,
                                              std::uint32_t) {
    if (m_copyStatus != errAuthorizationSuccess)
        return m_copyStatus;
    ref.rights.push_back(right);
    return errAuthorizationSuccess;
}

std::int32_t SandboxAuthorization::executeWithPrivileges(AuthorizationRef& ref,
                                                         const std::string& tool,
                                                         const std::vector<std::string>& arguments,
                                                         std::unique_ptr<ToolProcess>& process) {
    if (ref.rights.empty())
        return errAuthorizationDenied;
    std::vector<std::string> argv{tool};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    process = startWatched(argv);
    return process ? errAuthorizationSuccess : errAuthorizationToolExecuteFailure;
}

void SandboxAuthorization::free(std::unique_ptr<AuthorizationRef>) {}

} // namespace tallowick::platform
