#pragma once
// The runtime folder: where the message socket and the running-application locks live (host
// paths throughout).
//
// A sandbox root keeps "$ROOT/tmp/tallowick". In the root "/" the folder belongs to its user
// alone, so that no other user can take its place first: "$XDG_RUNTIME_DIR/tallowick" when
// XDG_RUNTIME_DIR is a folder of the user's that nobody else may enter, else
// "/tmp/tallowick-<uid>". A folder there that is not a real folder of the user (a symbolic
// link, another owner) is refused; one of the user's that others may enter is closed to them.

#include "platform/BackendOnly.h"

#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace tallowick::platform {

class FileSystem;

inline constexpr const char* kSandboxRuntimeFolder = "/tmp/tallowick"; // under the root

struct RuntimeFolderRule {
    std::string sandboxFolder;                // "$ROOT/tmp/tallowick" in a sandbox root; "" in "/"
    uid_t uid = 0;                            // the user the folder belongs to
    std::string xdgRuntimeDir;                // XDG_RUNTIME_DIR; "" when unset
    std::string sessionFolders = "/run/user"; // login sessions' runtime folders, one per uid
    std::string fallbackParent = "/tmp";

    // This process's rule: its root, its user and its environment. A process that runs as root
    // for a user (under pkexec: PKEXEC_UID, else the owner of its XDG_RUNTIME_DIR) looks in
    // that user's folders.
    static RuntimeFolderRule forProcess(const FileSystem& files);
};

// The folder this process puts its own socket or lock in, created when missing. None, with the
// reason, when it cannot be made safe.
std::optional<std::string> prepareRuntimeFolder(const RuntimeFolderRule& rule, std::string& error);
// The folder prepareRuntimeFolder gives, without creating anything.
std::string preferredRuntimeFolder(const RuntimeFolderRule& rule);
// The existing, safe folders where a process of the user may have put its socket or its lock,
// the preferred one first.
std::vector<std::string> runtimeFolders(const RuntimeFolderRule& rule);

// A real folder (not a symbolic link) of `uid` that nobody else may enter.
bool isPrivateFolder(const std::string& path, uid_t uid);
// Creates the folder (mode 0700) when missing and makes sure it is a real folder of `uid`;
// one that others may enter is closed to them. False, with the reason, otherwise.
bool makePrivateFolder(const std::string& path, uid_t uid, std::string& error);

} // namespace tallowick::platform
