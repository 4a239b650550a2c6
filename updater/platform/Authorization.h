#pragma once
// The administrator right and starting a program with it (Authorization Services): create a
// reference, obtain a right on it (the system may ask for a password here), run a tool with the
// right, free the reference. Every operation answers a status: 0 is success.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace tallowick::platform {

// The statuses the backends answer, with Authorization Services' values.
inline constexpr std::int32_t errAuthorizationSuccess = 0;
inline constexpr std::int32_t errAuthorizationDenied = -60005;
inline constexpr std::int32_t errAuthorizationCanceled = -60006;
inline constexpr std::int32_t errAuthorizationInternal = -60008;
inline constexpr std::int32_t errAuthorizationToolExecuteFailure = -60031;

// Flags of copyRights.
inline constexpr std::uint32_t kAuthorizationFlagInteractionAllowed = 0x1;
inline constexpr std::uint32_t kAuthorizationFlagExtendRights = 0x2;
inline constexpr std::uint32_t kAuthorizationFlagPreAuthorize = 0x10;

// What a reference holds: the rights obtained on it.
class AuthorizationRef {
public:
    std::vector<std::string> rights;
};

// A program started with a right. Authorization Services hands back a pipe whose end tells
// that the tool has ended; here the handle answers that question directly.
class ToolProcess {
public:
    virtual ~ToolProcess() = default;
    // True once the program has ended, and every process it started in its process group
    // with it; answers at once, without waiting.
    virtual bool hasEnded() = 0;
    // How it ended, once it has: its exit code, or 128 plus the signal that ended it.
    virtual int exitCode() const = 0;
    // Where the right is asked for as the tool starts (pkexec), a refused or dismissed request
    // ends it before the tool ran: the authorization status that stands for that, else 0.
    virtual std::int32_t authorizationStatus() const { return errAuthorizationSuccess; }
};

class Authorization {
public:
    virtual ~Authorization() = default;
    // AuthorizationCreate with no rights: a new reference in `ref`.
    virtual std::int32_t create(std::unique_ptr<AuthorizationRef>& ref) = 0;
    // AuthorizationCopyRights for one right with no value.
    virtual std::int32_t copyRights(AuthorizationRef& ref, const std::string& right,
                                    std::uint32_t flags) = 0;
    // AuthorizationExecuteWithPrivileges: starts the tool (a host path) with the arguments and
    // returns once it runs, without waiting for it; on success `process` follows it.
    virtual std::int32_t executeWithPrivileges(AuthorizationRef& ref, const std::string& tool,
                                               const std::vector<std::string>& arguments,
                                               std::unique_ptr<ToolProcess>& process) = 0;
    // AuthorizationFree.
    virtual void free(std::unique_ptr<AuthorizationRef> ref) = 0;
};

} // namespace tallowick::platform
