#include "ApplicationMain.h"
#include "FallbackResources.h"
#include "Version.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <string>
#include <thread>
#include <unistd.h>

#include "core/UpdateControl.h"
#include "platform/Platform.h"
#include "platform/headless/HeadlessMainLoop.h"
#include "platform/layer/Pilot.h"
#include "platform/layer/Trace.h"
#include "platform/layer/WindowLayer.h"
#include "platform/posix/DirectoryBundle.h"
#include "platform/posix/LogindSleepInhibitor.h"
#include "platform/posix/PosixAuthorization.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/SocketTransport.h"
#include "platform/posix/SystemLog.h"

#ifdef TALLOWICK_HAVE_QT
#include <dlfcn.h>

#include "platform/qt/QtSession.h"
#endif

namespace tallowick::platform {
class QtSession;
}

namespace tallowick {

namespace {

// SIGTERM, SIGINT and SIGHUP end the main loop, so that the agent is shut down in order. The
// signals are blocked before any other thread starts (Qt's included), so that only the waiting
// thread takes them.
sigset_t blockTerminationSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    return set;
}

const char* signalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGINT:
        return "SIGINT";
    case SIGHUP:
        return "SIGHUP";
    default:
        return "a signal";
    }
}

// One line straight to the standard error: the log's lock may be held by the very thread the
// program is waiting for.
void say(const std::string& line) {
    const std::string text = "tallowick: " + line + "\n";
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
}

// The first termination signal ends the main loop in order. The thread keeps waiting: an
// orderly end can hang on a library that never returns, so a second SIGTERM or SIGINT ends the
// program at once. SIGUSR1 stops the thread once the orderly end is done.
class TerminationSignals {
public:
    TerminationSignals(const sigset_t& set, platform::MainLoop& loop) : m_set(set) {
        m_thread = std::thread([this, &loop] {
            bool ending = false;
            for (;;) {
                int signal = 0;
                if (sigwait(&m_set, &signal) != 0)
                    continue;
                if (signal == SIGUSR1)
                    return;
                if (!ending) {
                    ending = true;
                    say(std::string(signalName(signal)) +
                        ": ending in order (a second SIGTERM or SIGINT ends at once)");
                    loop.quit();
                } else if (signal == SIGTERM || signal == SIGINT) {
                    say(std::string("second ") + signalName(signal) + ": ending at once");
                    ::_exit(128 + signal);
                }
            }
        });
    }
    ~TerminationSignals() {
        pthread_kill(m_thread.native_handle(), SIGUSR1);
        m_thread.join();
    }
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    sigset_t m_set;
    std::thread m_thread;
};

#ifdef TALLOWICK_HAVE_QT
bool set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}
#endif

// TALLOWICK_UI names the window set; without it, the Qt windows when a display is there.
std::string chooseWindowSet() {
    if (const char* ui = std::getenv("TALLOWICK_UI"); ui && *ui)
        return ui;
#ifdef TALLOWICK_HAVE_QT
    if (set("DISPLAY") || set("WAYLAND_DISPLAY") || set("QT_QPA_PLATFORM"))
        return "qt";
#endif
    return "headless";
}

// On the real system polkit grants the administrator right; in a sandbox root the installer
// is started as the current user, answering as TALLOWICK_AUTH says.
std::unique_ptr<platform::Authorization> makeAuthorization(const platform::FileSystem& fs,
                                                           std::string& error) {
    const char* setting = std::getenv("TALLOWICK_AUTH");
    if (fs.root().empty() || (setting && std::string(setting) == "polkit"))
        return std::make_unique<platform::PolkitAuthorization>(fs.root());
    std::optional<platform::SandboxAuthorization> sandbox =
        platform::SandboxAuthorization::fromEnvironment(error);
    if (!sandbox)
        return nullptr;
    return std::make_unique<platform::SandboxAuthorization>(*sandbox);
}

#ifdef TALLOWICK_HAVE_QT
// The Qt window set's module, from the library folder beside the program's folder (where it is
// built and where it is installed). It stays loaded until the process ends: Qt is not made to be
// unloaded.
std::unique_ptr<platform::QtSession> startQtSession(int& argc, char** argv, std::string& error) {
    const std::string prefix = platform::programPrefix();
    if (prefix.empty()) {
        error = "cannot find the program's own folder";
        return nullptr;
    }
    const std::string path = prefix + "/lib/tallowick/" + platform::kQtSessionModule;
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        error = std::string("cannot load the Qt window set: ") + ::dlerror();
        return nullptr;
    }
    const auto entry =
        reinterpret_cast<platform::QtSessionEntry>(::dlsym(module, platform::kQtSessionEntry));
    if (!entry) {
        error = path + " has no " + platform::kQtSessionEntry;
        return nullptr;
    }
    return std::unique_ptr<platform::QtSession>(entry(&argc, argv));
}
#endif

// The window set asked for must be one this build has; false after saying so.
bool knownWindowSet(const std::string& ui) {
#ifdef TALLOWICK_HAVE_QT
    if (ui == "qt" || ui == "headless")
        return true;
    std::fprintf(stderr, "tallowick: unknown window set \"%s\" (TALLOWICK_UI=qt|headless)\n",
                 ui.c_str());
#else
    if (ui == "headless")
        return true;
    std::fprintf(stderr,
                 "tallowick: unknown window set \"%s\" (this build has TALLOWICK_UI=headless "
                 "only)\n",
                 ui.c_str());
#endif
    return false;
}

#ifdef TALLOWICK_HAVE_QT
// The platform loads the interface description: the windows and sheets of Tallowick.ui.
bool loadQtWindows(platform::QtSession& qtSession, const platform::Bundle& bundle,
                   platform::WindowLayer& windows, std::string& error) {
    const auto description = bundle.pathForResource("Tallowick", "ui");
    return qtSession.loadWindows(
        windows, description.value_or(bundle.resourcePath() + "/Tallowick.ui"), error);
}
#endif

// Loading the interface description creates the controller and connects it.
std::unique_ptr<UpdateControl> startController(const platform::Platform& services,
                                               platform::WindowLayer& windows) {
    std::unique_ptr<UpdateControl> controller = UpdateControl::init(services);
    controller->connectInterface(windows.windowSet());
    controller->awakeFromNib();
    controller->applicationWillFinishLaunching();
    return controller;
}

// A scripted user, when one is named, acts on the windows as a person would; a step that
// fails ends the program, and `failed` says so (exit code 3).
std::unique_ptr<platform::Pilot> startPilot(platform::MainLoop& loop,
                                            platform::WindowLayer& windows, platform::Trace& trace,
                                            std::atomic<bool>& failed) {
    const char* script = std::getenv("TALLOWICK_PILOT");
    if (!script || !*script)
        return nullptr;
    auto pilot = std::make_unique<platform::Pilot>(
        script, loop, windows, trace, [&loop, &failed](const std::string& reason) {
            std::fprintf(stderr, "tallowick: %s\n", reason.c_str());
            failed = true;
            loop.quit();
        });
    pilot->start();
    return pilot;
}

// Creates the controller on the windows, serves the message socket and runs the main loop
// until the program ends; then takes everything down in order and gives the exit code.
int runApplication(const platform::Platform& services,
                   const platform::DirectMessageChannel& channel, platform::WindowLayer& windows,
                   platform::Trace& trace, platform::QtSession* qtSession) {
    platform::MainLoop& loop = services.mainLoop;
    std::unique_ptr<UpdateControl> controller = startController(services, windows);

    platform::SocketMessageServer server(services.fileSystem, loop, channel, services.log);
    std::string error;
    if (!server.start(error)) {
        std::fprintf(stderr, "tallowick: %s\n", error.c_str());
        return 1;
    }
    trace.write("application ready socket=" + server.socketPath());

    std::atomic<bool> pilotFailed{false};
    std::unique_ptr<platform::Pilot> pilot = startPilot(loop, windows, trace, pilotFailed);

    loop.run();

    if (pilot)
        pilot->stop();
    server.stop();
#ifdef TALLOWICK_HAVE_QT
    if (qtSession)
        qtSession->unloadWindows();
#else
    (void)qtSession;
#endif
    controller.reset();
    return pilotFailed ? 3 : 0;
}

} // namespace

int NSApplicationMain(int argc, char** argv) {
    const std::string ui = chooseWindowSet();
    if (!knownWindowSet(ui))
        return 2;
#ifdef TALLOWICK_HAVE_QT
    const bool qt = ui == "qt";
#endif

    std::string error;
    std::optional<platform::PosixFileSystem> fileSystem =
        platform::PosixFileSystem::fromEnvironment(error);
    if (!fileSystem) {
        std::fprintf(stderr, "tallowick: refusing to start: %s\n", error.c_str());
        return 2;
    }

    const sigset_t terminationSignals = blockTerminationSignals();
    platform::Log log(platform::makeSystemLogSink("Tallowick"));
    // The first line of every run names the version that wrote the log.
    log.NSLog("Tallowick version %s", kVersion);
#ifdef TALLOWICK_HAVE_QT
    std::unique_ptr<platform::QtSession> qtSession;
    if (qt) {
        qtSession = startQtSession(argc, argv, error);
        if (!qtSession) {
            std::fprintf(stderr, "tallowick: %s\n", error.c_str());
            return 1;
        }
    }
    std::unique_ptr<platform::MainLoop> headlessLoop;
    if (!qt)
        headlessLoop = std::make_unique<platform::HeadlessMainLoop>();
    platform::MainLoop& loop = qt ? qtSession->mainLoop() : *headlessLoop;
#else
    (void)argc;
    (void)argv;
    auto headlessLoop = std::make_unique<platform::HeadlessMainLoop>();
    platform::MainLoop& loop = *headlessLoop;
#endif
    // Everything below that uses the loop is destroyed before it.
    TerminationSignals signals(terminationSignals, loop);
    platform::Trace trace = platform::Trace::fromEnvironment();
    platform::LockFileWorkspace workspace(*fileSystem);
    platform::EnvironmentUserDefaults userDefaults;
    const platform::DirectoryBundle bundle =
        platform::DirectoryBundle::fromEnvironment(fallbackResources);
    platform::DirectMessageChannel channel;
    platform::TerminalSound sound;
    platform::PosixShell shell(fileSystem->root());
    std::unique_ptr<platform::Authorization> authorization = makeAuthorization(*fileSystem, error);
    if (!authorization) {
        std::fprintf(stderr, "tallowick: refusing to start: %s\n", error.c_str());
        return 2;
    }
    platform::PosixDynamicLibrary dynamicLibrary(*fileSystem);
    platform::ThreadTaskRunner background(loop, [&log](std::string_view line) { log.line(line); });
    const platform::PosixProcessEnvironment environment;
    platform::LogindSleepInhibitor sleepInhibitor("Tallowick");
    const platform::Platform services{
        loop,           *fileSystem, log,         workspace,     userDefaults,
        bundle,         channel,     sound,       shell,         *authorization,
        dynamicLibrary, background,  environment, sleepInhibitor};

    platform::WindowLayer windows(loop, trace, [&loop] { loop.quit(); });
#ifdef TALLOWICK_HAVE_QT
    if (qt && !loadQtWindows(*qtSession, bundle, windows, error)) {
        std::fprintf(stderr, "tallowick: %s\n", error.c_str());
        return 1;
    }
    return runApplication(services, channel, windows, trace, qtSession.get());
#else
    return runApplication(services, channel, windows, trace, nullptr);
#endif
}

} // namespace tallowick
