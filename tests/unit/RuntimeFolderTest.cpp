// Where the message socket and the running-application locks live: the user's own runtime
// folder in the root "/", the sandbox's fixed folder elsewhere.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "CaptureLogSink.h"
#include "TempRoot.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/MessageChannel.h"
#include "platform/Workspace.h"
#include "platform/headless/HeadlessMainLoop.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/RuntimeFolder.h"
#include "platform/posix/SocketTransport.h"

using namespace tallowick::platform;
using tallowick::test::TempRoot;

namespace {

// A user id other than the test's own; it is only handed to chown, which succeeds only for root,
// so the cases that use it are marked as needing root.
constexpr uid_t kAnotherUser = 65534;

// Uses lstat, so for a symbolic link it reports the link itself rather than its target. It keeps
// the permission, setuid, setgid and sticky bits (07777) and returns 0 when the path is missing,
// so a missing folder never equals 0700.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// chmod after creation sets the exact mode whatever the umask is, which matters for 01777 (sticky)
// and for the deliberately loose 0777 and 0755 cases.
void makeFolder(const std::string& path, mode_t mode) {
    std::filesystem::create_directories(path);
    ::chmod(path.c_str(), mode);
}

// Sets an environment variable for the life of the object.
class ScopedEnv {
public:
    // The old value is saved before anything changes so the destructor can put it back. A null
    // value unsets the variable. Only the name pointer is kept, so the name must outlive the
    // object; string literals do.
    ScopedEnv(const char* name, const char* value) : m_name(name) {
        if (const char* old = std::getenv(name))
            m_old = old;
        if (value)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // Restores the saved value, or unsets the variable when it had none before, so one case's
    // environment never leaks into the next.
    ~ScopedEnv() {
        if (m_old)
            ::setenv(m_name, m_old->c_str(), 1);
        else
            ::unsetenv(m_name);
    }
    // Copying is forbidden because two copies would each restore the variable, the second one
    // overwriting whatever the first put back.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* m_name;
    std::optional<std::string> m_old;
};

} // namespace

// Each case gets a fresh base folder holding a sticky, world-writable tmp. A usable XDG folder
// yields run/tallowick, and every other rejected XDG setting falls back to tmp/tallowick-<uid>. A
// link inside a usable XDG folder, or trouble with the fallback folder itself, refuses outright
// and does not fall back.
TEST(RuntimeFolder, IsTheUsersRuntimeFolderOrAPrivateFolderOfItsOwnInTmp) {
    const uid_t me = ::getuid();
    const std::string mine = "tmp/tallowick-" + std::to_string(me);
    struct Case {
        const char* name;
        std::function<void(const std::string& base)> prepare;
        const char* xdg;      // under the base when it starts with no '/' and is not "-"
        const char* expected; // under the base; null: refused
        bool needsRoot;       // to make something belong to another user
    };
    // Builds a prepare step that creates base/run with the given mode, e.g. 0755 for the "open to
    // others" case.
    const auto xdgFolder = [](mode_t mode) {
        return [mode](const std::string& base) { makeFolder(base + "/run", mode); };
    };
    const Case cases[] = {
        {"XDG_RUNTIME_DIR usable", xdgFolder(0700), "run", "run/tallowick", false},
        {"XDG_RUNTIME_DIR unset", [](const std::string&) {}, nullptr, mine.c_str(), false},
        {"XDG_RUNTIME_DIR relative", xdgFolder(0700), "-", mine.c_str(), false},
        {"XDG_RUNTIME_DIR missing", [](const std::string&) {}, "run", mine.c_str(), false},
        {"XDG_RUNTIME_DIR open to others", xdgFolder(0755), "run", mine.c_str(), false},
        {"XDG_RUNTIME_DIR a symbolic link",
         [](const std::string& base) {
             makeFolder(base + "/real", 0700);
             std::filesystem::create_directory_symlink(base + "/real", base + "/run");
         },
         "run", mine.c_str(), false},
        {"XDG_RUNTIME_DIR of another user",
         [](const std::string& base) {
             makeFolder(base + "/run", 0700);
             [[maybe_unused]] const int rc = ::chown((base + "/run").c_str(), kAnotherUser, 0);
         },
         "run", mine.c_str(), true},
        {"its folder there a symbolic link",
         [](const std::string& base) {
             makeFolder(base + "/run", 0700);
             makeFolder(base + "/elsewhere", 0700);
             std::filesystem::create_directory_symlink(base + "/elsewhere",
                                                       base + "/run/tallowick");
         },
         "run", nullptr, false},
        {"the folder in tmp open to others, repaired",
         [&](const std::string& base) { makeFolder(base + "/" + mine, 0777); }, nullptr,
         mine.c_str(), false},
        {"the folder in tmp a symbolic link",
         [&](const std::string& base) {
             makeFolder(base + "/tmp", 01777);
             makeFolder(base + "/elsewhere", 0700);
             std::filesystem::create_directory_symlink(base + "/elsewhere", base + "/" + mine);
         },
         nullptr, nullptr, false},
        {"the folder in tmp of another user",
         [&](const std::string& base) {
             makeFolder(base + "/" + mine, 0700);
             [[maybe_unused]] const int rc = ::chown((base + "/" + mine).c_str(), kAnotherUser, 0);
         },
         nullptr, nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Handing a folder to another user needs root, so those cases are skipped for ordinary
        // users rather than failing.
        if (c.needsRoot && me != 0)
            continue;
        TempRoot base;
        makeFolder(base.path() + "/tmp", 01777);
        c.prepare(base.path());
        RuntimeFolderRule rule;
        rule.uid = me;
        rule.fallbackParent = base.path() + "/tmp";
        // This path is never created, so session folders cannot supply an answer here.
        rule.sessionFolders = base.path() + "/no-sessions";
        if (c.xdg)
            rule.xdgRuntimeDir = std::string(c.xdg) == "-" ? "run" : base.path() + "/" + c.xdg;

        std::string error;
        const std::optional<std::string> folder = prepareRuntimeFolder(rule, error);
        if (!c.expected) {
            EXPECT_FALSE(folder) << *folder;
            EXPECT_FALSE(error.empty());
            // Nothing reached through a link was changed.
            if (std::filesystem::exists(base.path() + "/elsewhere")) {
                EXPECT_EQ(modeOf(base.path() + "/elsewhere"), 0700u);
            }
            continue;
        }
        ASSERT_TRUE(folder) << error;
        EXPECT_EQ(*folder, base.path() + "/" + c.expected);
        // preferredRuntimeFolder must name the same folder that prepareRuntimeFolder chose.
        EXPECT_EQ(preferredRuntimeFolder(rule), *folder);
        // Holds in the "repaired" case too, where the folder started at 0777.
        EXPECT_EQ(modeOf(*folder), 0700u);
    }
}

// The updater prepares the folder using its own XDG setting, and a sender then searches with a
// different setting. When only the updater had XDG, the sender still finds session/tallowick
// through sessionFolders. When only the sender had it, the sender finds the tmp fallback, the one
// folder that exists.
TEST(RuntimeFolder, ASenderFindsTheFolderTheUpdaterChoseWhateverEachOneKnows) {
    const uid_t me = ::getuid();
    TempRoot base;
    makeFolder(base.path() + "/tmp", 01777);
    // The login session's runtime folder, which XDG_RUNTIME_DIR names when it is set.
    const std::string session = base.path() + "/sessions/" + std::to_string(me);
    // Mirrors a per-user session folder named by uid under sessionFolders, private to the user.
    makeFolder(session, 0700);
    const auto ruleWith = [&](const std::string& xdg) {
        RuntimeFolderRule rule;
        rule.uid = me;
        rule.xdgRuntimeDir = xdg;
        rule.sessionFolders = base.path() + "/sessions";
        rule.fallbackParent = base.path() + "/tmp";
        return rule;
    };
    struct Case {
        const char* name;
        std::string updaterXdg;
        std::string senderXdg;
        std::string expected;
    };
    const std::string fallback = base.path() + "/tmp/tallowick-" + std::to_string(me);
    const Case cases[] = {
        {"both with XDG_RUNTIME_DIR", session, session, session + "/tallowick"},
        {"the sender without it", session, "", session + "/tallowick"},
        {"the updater without it", "", session, fallback},
        {"neither", "", "", fallback},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Both candidate folders are removed before each case, so only the one prepared in this
        // case exists and exactly one is found.
        std::filesystem::remove_all(session + "/tallowick");
        std::filesystem::remove_all(fallback);
        std::string error;
        ASSERT_TRUE(prepareRuntimeFolder(ruleWith(c.updaterXdg), error)) << error;
        const auto found = runtimeFolders(ruleWith(c.senderXdg));
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(found.front(), c.expected);
    }
}

// Runs only as root. The folder is handed to uid 1234 so that ownership of XDG_RUNTIME_DIR can
// identify the user. With PKEXEC_UID set but root's own folder given, the answer falls back to
// /tmp/tallowick-1234 in the real root.
TEST(RuntimeFolder, ARootThatActsForAUserLooksInThatUsersFolders) {
    if (::getuid() != 0)
        GTEST_SKIP() << "only a process that runs as root acts for another user";
    // A runtime folder of the user, as /run/user/<uid> is.
    TempRoot base;
    const std::string userRuntime = base.path() + "/1234";
    makeFolder(userRuntime, 0700);
    ASSERT_EQ(::chown(userRuntime.c_str(), 1234, 1234), 0);
    struct Case {
        const char* name;
        const char* pkexecUid;
        std::string xdg;
        uid_t uid;
        std::string preferred;
    };
    const Case cases[] = {
        {"pkexec's user, with root's own runtime folder", "1234", base.path(), 1234,
         "/tmp/tallowick-1234"},
        {"pkexec's user and its runtime folder", "1234", userRuntime, 1234,
         userRuntime + "/tallowick"},
        {"the owner of the runtime folder given", nullptr, userRuntime, 1234,
         userRuntime + "/tallowick"},
        {"root for itself", nullptr, base.path(), 0, base.path() + "/tallowick"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // forProcess reads both variables from the environment, so they are set before it is
        // called and restored in reverse order when the case ends.
        const ScopedEnv pkexec("PKEXEC_UID", c.pkexecUid);
        const ScopedEnv xdg("XDG_RUNTIME_DIR", c.xdg.c_str());
        const RuntimeFolderRule inRoot = RuntimeFolderRule::forProcess(PosixFileSystem("/"));
        EXPECT_EQ(inRoot.uid, c.uid);
        EXPECT_EQ(preferredRuntimeFolder(inRoot), c.preferred);
        // A sandbox root keeps its own folder whoever runs.
        TempRoot sandbox;
        const RuntimeFolderRule inSandbox =
            RuntimeFolderRule::forProcess(PosixFileSystem(sandbox.path()));
        // In a sandbox root the folder is tmp/tallowick with no uid suffix, whatever the user or
        // environment.
        EXPECT_EQ(preferredRuntimeFolder(inSandbox), sandbox.path() + "/tmp/tallowick");
    }
}

TEST(RuntimeFolder, InTheRootTheSocketAndTheLocksLiveInTheUsersRuntimeFolder) {
    TempRoot runtime;
    ::chmod(runtime.path().c_str(), 0700);
    const ScopedEnv xdg("XDG_RUNTIME_DIR", runtime.path().c_str());
    // With PKEXEC_UID unset, the process acts for its own user.
    const ScopedEnv pkexec("PKEXEC_UID", nullptr);
    const PosixFileSystem system("/");
    const std::string folder = runtime.path() + "/tallowick";

    // A real clock is used because the socket traffic is real I/O that the loop must wait for.
    HeadlessMainLoop loop(HeadlessMainLoop::Clock::Real);
    DirectMessageChannel channel;
    int delivered = 0;
    channel.setEventHandler(fourCharCode("GURL"), fourCharCode("GURL"),
                            [&](const AppleEvent&) { ++delivered; });
    Log log{std::make_shared<tallowick::test::CaptureLogSink>()};
    SocketMessageServer server(system, loop, channel, log);
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
    EXPECT_EQ(server.socketPath(), folder + "/tallowick.sock");
    EXPECT_EQ(findMessageSocket(system), server.socketPath());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_TRUE(sendMessageEvent(system, makeMessageEvent({}), error)) << error;
    // Delivery happens only as the loop runs, so this spins the loop until the handler has counted
    // the event, within the given bound.
    EXPECT_TRUE(loop.runUntil([&] { return delivered == 1; }, 5));
    // The server is stopped before the lock part, so that part checks the locks on their own.
    server.stop();

    {
        // The lock lives only for this block. Once its destructor has run, the workspace no longer
        // lists the application, as the check after the block shows.
        const RunningApplicationLock lock(system, "org.example.Runs");
        ASSERT_TRUE(lock.held());
        EXPECT_EQ(runningApplicationLockPath(system, "org.example.Runs"),
                  folder + "/apps/org.example.Runs.lock");
        EXPECT_TRUE(std::filesystem::exists(folder + "/apps/org.example.Runs.lock"));
        EXPECT_EQ(modeOf(folder + "/apps"), 0700u);
        const auto apps = LockFileWorkspace(system).launchedApplications();
        ASSERT_EQ(apps.size(), 1u);
        EXPECT_EQ(apps[0].stringValue("NSApplicationBundleIdentifier"), "org.example.Runs");
    }
    EXPECT_TRUE(LockFileWorkspace(system).launchedApplications().empty());
}
