// The stand-in dashboard: announces itself as the running application "com.brenlo.USBMODEM"
// for as long as it runs, and sends the dashboard's message events to the updater.
//
//   dashboard update [--mode N] [--device TYPE] [--fw VERSION] [--ui VERSION] [--os TEXT]
//                    [--unsigned-id TEXT] [--client-group TEXT] [--language TEXT]
//                    [--extern-para TEXT] [--ui-language NAME] [--device-state true|false]
//   dashboard plug TYPE [--fw VERSION]      a modem of this type is present
//   dashboard unplug                        no modem is present
//   dashboard modem                         prints the simulated modem's model, version, state
//   dashboard init | close-net | close-ui
//   dashboard run                           holds the running-application lock until killed
//   dashboard quit                          ends this root's running dashboard, as a user would
//
// plug and unplug also change the simulated modem under the root (peers/modem), whether or not
// their message is delivered: plug writes its model, the --fw version (without it the modem
// keeps its version, "21.100.00.00.00" for a new one) and marks it plugged in; unplug marks it
// pulled out.
//
// Exit codes: 0 delivered (run: ended by a signal; modem: printed; quit: it has ended), 1 not
// delivered or the simulated modem not written (run: another dashboard holds the lock; quit: no
// dashboard runs or it did not end), 2 usage.

#include <algorithm>
#include <charconv>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <optional>
#include <pthread.h>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/FileSystem.h"
#include "platform/MessageChannel.h"
#include "platform/Plist.h"
#include "platform/Workspace.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/SocketTransport.h"

#include "SimulatedModem.h"

using namespace tallowick;

namespace {

constexpr const char* kBundleIdentifier = "com.brenlo.USBMODEM";
constexpr const char* kDefaultFirmware = "21.100.00.00.00";

enum Command {
    CMD_INIT = 1,
    CMD_UPDATE = 2,
    CMD_DEVICE_STATE = 3,
    CMD_CLOSE_NET = 4,
    CMD_CLOSE_UI = 5
};

int usage(const std::string& problem) {
    std::fprintf(
        stderr,
        "dashboard: %s\n"
        "usage: dashboard update [--mode N] [--device TYPE] [--fw VERSION] [--ui VERSION]\n"
        "                        [--os TEXT] [--unsigned-id TEXT] [--client-group TEXT]\n"
        "                        [--language TEXT] [--extern-para TEXT] [--ui-language NAME]\n"
        "                        [--device-state true|false]\n"
        "       dashboard plug TYPE [--fw VERSION]\n"
        "       dashboard unplug | modem | init | close-net | close-ui | run | quit\n",
        problem.c_str());
    return 2;
}

// The options a subcommand takes, each with its value.
using Options = std::map<std::string, std::string>;

bool readOptions(const std::vector<std::string_view>& args, std::size_t from,
                 const std::vector<std::string>& allowed, Options& out, std::string& problem) {
    for (std::size_t i = from; i < args.size(); ++i) {
        const std::string name(args[i]);
        if (std::find(allowed.begin(), allowed.end(), name) == allowed.end()) {
            problem = "unexpected argument \"" + name + "\"";
            return false;
        }
        if (i + 1 >= args.size()) {
            problem = name + " takes a value";
            return false;
        }
        out[name] = std::string(args[++i]);
    }
    return true;
}

std::optional<int> integer(const std::string& text) {
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

std::optional<bool> boolean(const std::string& text) {
    if (text == "true")
        return true;
    if (text == "false")
        return false;
    return std::nullopt;
}

// Builds the message of a sending subcommand; false with the problem on a usage error.
bool buildMessage(const std::vector<std::string_view>& args, plist::Dictionary& message,
                  std::string& problem) {
    const std::string_view command = args[0];
    Options o;
    if (command == "update") {
        if (!readOptions(args, 1,
                         {"--mode", "--device", "--fw", "--ui", "--os", "--unsigned-id",
                          "--client-group", "--language", "--extern-para", "--ui-language",
                          "--device-state"},
                         o, problem))
            return false;
        const auto value = [&o](const char* name, const char* fallback) {
            const auto it = o.find(name);
            return it == o.end() ? std::string(fallback) : it->second;
        };
        const auto mode = integer(value("--mode", "1"));
        if (!mode) {
            problem = "--mode takes an integer";
            return false;
        }
        message.set("CMD_ID", CMD_UPDATE);
        if (o.count("--ui-language"))
            message.set("UI_Language", o["--ui-language"]);
        message.set("OS", value("--os", "Mac OS X"));
        message.set("DEVICE_TYPE", value("--device", "QV230"));
        message.set("UI_VERSION", value("--ui", "16.001.06.00.00"));
        message.set("FW_VERSION", value("--fw", kDefaultFirmware));
        message.set("UNSIGNED_ID", value("--unsigned-id", "0123456789"));
        message.set("CLIENT_GROUP", value("--client-group", "default"));
        message.set("LANGUAGE", value("--language", "en"));
        message.set("EXTERN_PARA", value("--extern-para", ""));
        message.set("UPDATE_MODE", *mode);
        if (o.count("--device-state")) {
            const auto present = boolean(o["--device-state"]);
            if (!present) {
                problem = "--device-state takes true or false";
                return false;
            }
            message.set("DEVICE_STATE", *present);
        }
        return true;
    }
    if (command == "plug") {
        if (args.size() < 2 || args[1].rfind("--", 0) == 0) {
            problem = "plug takes the modem's device type";
            return false;
        }
        if (!readOptions(args, 2, {"--fw"}, o, problem))
            return false;
        message.set("CMD_ID", CMD_DEVICE_STATE);
        message.set("DEVICE_STATE", true);
        message.set("DEVICE_TYPE", std::string(args[1]));
        if (o.count("--fw"))
            message.set("FW_VERSION", o["--fw"]);
        return true;
    }
    const std::map<std::string_view, int> plain = {{"unplug", CMD_DEVICE_STATE},
                                                   {"init", CMD_INIT},
                                                   {"close-net", CMD_CLOSE_NET},
                                                   {"close-ui", CMD_CLOSE_UI}};
    const auto it = plain.find(command);
    if (it == plain.end()) {
        problem = "unknown subcommand \"" + std::string(command) + "\"";
        return false;
    }
    if (args.size() > 1) {
        problem = std::string(command) + " takes no arguments";
        return false;
    }
    message.set("CMD_ID", it->second);
    if (command == "unplug")
        message.set("DEVICE_STATE", false);
    return true;
}

// The simulated modem's side of plug and unplug.
bool changeModem(const platform::FileSystem& fs, const plist::Dictionary& message) {
    const peers::SimulatedModem modem(fs.root().empty() ? "/" : fs.root());
    bool written = false;
    if (message.boolValue("DEVICE_STATE")) {
        std::string version =
            message.contains("FW_VERSION") ? message.stringValue("FW_VERSION") : "";
        if (version.empty())
            version = modem.read().version;
        if (version.empty())
            version = kDefaultFirmware;
        written = modem.plugIn(message.stringValue("DEVICE_TYPE"), version);
    } else {
        written = modem.pullOut();
    }
    if (!written)
        std::fprintf(stderr, "dashboard: cannot write the simulated modem in %s\n",
                     modem.folder().c_str());
    return written;
}

int printModem(const platform::FileSystem& fs) {
    const peers::ModemState s = peers::SimulatedModem(fs.root().empty() ? "/" : fs.root()).read();
    std::printf("model=%s\nversion=%s\nplugged=%s\n", s.model.c_str(), s.version.c_str(),
                s.plugged ? "yes" : "no");
    return 0;
}

std::string lockPath(const platform::FileSystem& fs) {
    return platform::runningApplicationLockPath(fs, kBundleIdentifier);
}

// The lock file holds the pid of the dashboard that holds the lock (empty otherwise).
void recordPid(const platform::FileSystem& fs, bool running) {
    const int fd = ::open(lockPath(fs).c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0)
        return;
    const std::string text = running ? std::to_string(::getpid()) + "\n" : "";
    [[maybe_unused]] const ssize_t n = ::write(fd, text.data(), text.size());
    ::close(fd);
}

bool dashboardRuns(const platform::FileSystem& fs) {
    for (const auto& app : platform::LockFileWorkspace(fs).launchedApplications())
        if (app.stringValue("NSApplicationBundleIdentifier") == kBundleIdentifier)
            return true;
    return false;
}

// True when the process is this program and has this root's lock file open: the running
// dashboard of this root, and not whatever process a stale or forged pid names.
bool isThisRootsDashboard(pid_t pid, const std::string& lock) {
    namespace stdfs = std::filesystem;
    const std::string proc = "/proc/" + std::to_string(pid);
    struct stat self {
    }, other{};
    if (::stat("/proc/self/exe", &self) != 0 || ::stat((proc + "/exe").c_str(), &other) != 0 ||
        self.st_dev != other.st_dev || self.st_ino != other.st_ino)
        return false;
    std::error_code ec;
    const stdfs::path lockFile = stdfs::canonical(lock, ec);
    if (ec)
        return false;
    for (stdfs::directory_iterator it(proc + "/fd", ec), end; !ec && it != end; it.increment(ec)) {
        std::error_code linkError;
        if (stdfs::read_symlink(it->path(), linkError) == lockFile && !linkError)
            return true;
    }
    return false;
}

// Ends the running dashboard of this root and waits until it has let go of its lock.
int quit(const platform::FileSystem& fs) {
    const auto text =
        platform::PosixFileSystem("/").readFile(lockPath(fs)); // a host path as it stands
    const int pid = text ? integer(text->substr(0, text->find('\n'))).value_or(0) : 0;
    if (!dashboardRuns(fs) || pid <= 1 || !isThisRootsDashboard(pid, lockPath(fs))) {
        std::fprintf(stderr, "dashboard: no dashboard runs in this root\n");
        return 1;
    }
    ::kill(pid, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (dashboardRuns(fs)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            std::fprintf(stderr, "dashboard: the dashboard (pid %d) did not end\n", pid);
            return 1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
}

// Holds the lock until a terminating signal arrives.
int run(const platform::FileSystem& fs) {
    sigset_t signals;
    sigemptyset(&signals);
    for (int s : {SIGTERM, SIGINT, SIGHUP})
        sigaddset(&signals, s);
    // Blocked before the lock is taken, so that a signal sent once "running" is printed is
    // never lost.
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    platform::RunningApplicationLock lock(fs, kBundleIdentifier);
    if (!lock.held()) {
        std::fprintf(stderr, "dashboard: another dashboard holds %s\n", kBundleIdentifier);
        return 1;
    }
    recordPid(fs, true);
    std::printf("dashboard: running\n");
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    recordPid(fs, false);
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    if (args.empty())
        return usage("a subcommand is needed");
    if (args[0] == "--help" || args[0] == "-h") {
        usage("stands in for the dashboard");
        return 0;
    }
    plist::Dictionary message;
    std::string problem;
    if (args[0] == "run" || args[0] == "modem" || args[0] == "quit") {
        if (args.size() > 1)
            return usage(std::string(args[0]) + " takes no arguments");
    } else if (!buildMessage(args, message, problem)) {
        return usage(problem);
    }

    std::string error;
    const std::optional<platform::PosixFileSystem> fs =
        platform::PosixFileSystem::fromEnvironment(error);
    if (!fs)
        return usage(error);
    if (args[0] == "run")
        return run(*fs);
    if (args[0] == "quit")
        return quit(*fs);
    if (args[0] == "modem")
        return printModem(*fs);
    const bool modemChanged =
        message.intValue("CMD_ID") != CMD_DEVICE_STATE || changeModem(*fs, message);

    // The dashboard runs while it sends. When another dashboard already holds the lock the
    // message goes all the same.
    const platform::RunningApplicationLock lock(*fs, kBundleIdentifier);
    if (!platform::sendMessageEvent(*fs, platform::makeMessageEvent(message), error)) {
        std::fprintf(stderr, "dashboard: %s\n", error.c_str());
        return 1;
    }
    return modemChanged ? 0 : 1;
}
