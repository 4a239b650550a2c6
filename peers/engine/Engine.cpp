// The stand-in installer of the dashboard package: started as "Engine -u" from the unpacked
// package folder, it installs the dashboard the package carries into the root, keeping a
// backup of the installed one that it puts back when a step fails, and reports its stages and
// its one result to the updater through message events.
//
// Stages (CMD_UE_PROCESS "UPDA_STATE"): 0 start, 1 unpack the package's dashboard into a
// staging folder, 2 back up the installed dashboard, 3 replace it, 4 roll back (only after a
// failure), 5 success. Result (CMD_UE_RESULT "UPDA_RESULT"): 0 success; 1 the start failed,
// 3 unpacking failed, 4 the backup failed, 5 replacing failed, 2 the installed dashboard does
// not match the package, 6 the rollback failed.
//
// Fault switches, from the environment and then from "/tmp/tallowick/engine.faults" under the
// root (NAME=VALUE lines; the file wins):
//   ENGINE_RESULT=N             reports N in place of the real result (after a normal run)
//   ENGINE_FAIL_STAGE=S         stage S fails with its result (4: replacing fails and so does
//                               the rollback)
//   ENGINE_STAGE_DELAY_MS=N     a pause of N ms in each stage
//   ENGINE_SILENT=1             reports no result at all
//   ENGINE_CRASH_AFTER_STAGE=S  abort() once stage S is done, before anything else is reported
//   ENGINE_FORK=1               forks at start: the parent ends at once with exit code 0 and
//                               reports nothing; the child, in the same process group, does the
//                               whole installation and reports as usual
//
// Exit codes: 0 installed (or silent), 1 the installation failed, 2 usage.

#include <array>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unistd.h>

#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/MessageChannel.h"
#include "platform/Plist.h"
#include "platform/SystemPaths.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/SocketTransport.h"
#include "platform/posix/SystemLog.h"

using namespace tallowick;
namespace stdfs = std::filesystem;

namespace {

constexpr int CMD_UE_PROCESS = 6;
constexpr int CMD_UE_RESULT = 7;

// Where the dashboard lives under the root, and what Engine keeps beside it.
constexpr const char* kInstalledDashboard = kDashboardApplication;
constexpr const char* kStagingFolder = kDashboardStaging;
constexpr const char* kBackupFolder = kDashboardBackup;
// The dashboard the package carries, beside Engine.
constexpr const char* kPayloadName = "Dashboard.app";
constexpr const char* kVersionFile = "Contents/Info.plist";
constexpr const char* kVersionKey = "CFBundleShortVersionString";

constexpr const char* kJournal = "/tmp/tallowick/engine.log";
constexpr const char* kFaultsFile = "/tmp/tallowick/engine.faults";

enum Stage { kStart = 0, kUnpack = 1, kBackup = 2, kUpdate = 3, kRollback = 4, kSuccess = 5 };
// The result a failing stage gives.
constexpr std::array<int, 6> kStageResult = {1, 3, 4, 5, 6, 2};

struct Faults {
    std::optional<int> result;
    std::optional<int> failStage;
    int stageDelayMs = 0;
    bool silent = false;
    std::optional<int> crashAfterStage;
    bool fork = false;
};

std::optional<int> integer(std::string_view text) {
    int n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size())
        return std::nullopt;
    return n;
}

class Engine {
public:
    Engine(platform::PosixFileSystem fs, stdfs::path package)
        : m_fs(std::move(fs)), m_package(std::move(package)) {}

    void log(const std::string& text) {
        std::fprintf(stderr, "%s Engine[%d] %s\n", platform::logTimestamp().c_str(), ::getpid(),
                     text.c_str());
        m_fs.createDirectories("/tmp/tallowick");
        if (FILE* f = std::fopen(m_fs.resolve(kJournal).c_str(), "ae")) {
            std::fprintf(f, "Engine[%d] %s\n", ::getpid(), text.c_str());
            std::fclose(f);
        }
    }

    // One NAME=VALUE setting; false when the name or the value is not understood.
    bool setFault(std::string_view name, std::string_view value) {
        const auto n = integer(value);
        if (name == "ENGINE_SILENT" && (value == "1" || value == "0")) {
            m_faults.silent = value == "1";
            return true;
        }
        if (name == "ENGINE_FORK" && (value == "1" || value == "0")) {
            m_faults.fork = value == "1";
            return true;
        }
        if (!n)
            return false;
        if (name == "ENGINE_RESULT")
            m_faults.result = *n;
        else if (name == "ENGINE_FAIL_STAGE" && *n >= kStart && *n <= kSuccess)
            m_faults.failStage = *n;
        else if (name == "ENGINE_STAGE_DELAY_MS" && *n >= 0)
            m_faults.stageDelayMs = *n;
        else if (name == "ENGINE_CRASH_AFTER_STAGE" && *n >= kStart && *n <= kSuccess)
            m_faults.crashAfterStage = *n;
        else
            return false;
        return true;
    }

    void readFaults() {
        for (const char* name : {"ENGINE_RESULT", "ENGINE_FAIL_STAGE", "ENGINE_STAGE_DELAY_MS",
                                 "ENGINE_SILENT", "ENGINE_CRASH_AFTER_STAGE", "ENGINE_FORK"}) {
            if (const char* value = std::getenv(name); value && *value && !setFault(name, value))
                log(std::string("ignores ") + name + "=" + value);
        }
        const auto text = m_fs.readFile(kFaultsFile);
        if (!text)
            return;
        std::istringstream lines(*text);
        for (std::string line; std::getline(lines, line);) {
            if (line.empty() || line[0] == '#')
                continue;
            const std::size_t eq = line.find('=');
            if (eq == std::string::npos || !setFault(std::string_view(line).substr(0, eq),
                                                     std::string_view(line).substr(eq + 1)))
                log("ignores the fault line \"" + line + "\"");
        }
    }

    // With ENGINE_FORK, hands the installation to a child, which stays in this process group;
    // true in the process that is to install (the child, or this one when there is no child),
    // false in the parent, which is to end at once.
    bool handOver() {
        if (!m_faults.fork)
            return true;
        const pid_t parent = ::getpid();
        std::fflush(nullptr);
        const pid_t child = ::fork();
        if (child < 0) {
            log(std::string("could not hand its work to a child: ") + std::strerror(errno) +
                "; installs by itself");
            return true;
        }
        if (child > 0) {
            log("handed its work to child " + std::to_string(child) + " and ends");
            return false;
        }
        log("took over the work of Engine[" + std::to_string(parent) + "]");
        return true;
    }

    // Runs the installation; the exit code.
    int run() {
        log("package " + m_package.string() + ", root " +
            (m_fs.root().empty() ? std::string("/") : m_fs.root()));

        stage(kStart, 0.0);
        if (injected(kStart) || !m_fs.createDirectories("/Applications"))
            return finish(kStageResult[kStart]);
        done(kStart);

        stage(kUnpack, 0.1);
        if (!unpack()) {
            m_fs.removeItem(kStagingFolder);
            return finish(kStageResult[kUnpack]);
        }
        report(kUnpack, 0.25);
        done(kUnpack);

        stage(kBackup, 0.3);
        if (!backUp()) {
            m_fs.removeItem(kStagingFolder);
            return finish(kStageResult[kBackup]);
        }
        report(kBackup, 0.45);
        done(kBackup);

        stage(kUpdate, 0.5);
        if (!replace())
            return rollBack(kStageResult[kUpdate]);
        report(kUpdate, 0.75);
        done(kUpdate);

        // The installed dashboard must be the one the package carries.
        if (injected(kSuccess) || installedVersion() != m_newVersion)
            return rollBack(kStageResult[kSuccess]);
        stage(kSuccess, 1.0);
        done(kSuccess);
        return finish(0);
    }

private:
    bool injected(int s) const {
        if (!m_faults.failStage)
            return false;
        // A failing rollback needs a failure to roll back from: replacing fails first.
        if (*m_faults.failStage == kRollback)
            return s == kUpdate || s == kRollback;
        return *m_faults.failStage == s;
    }

    void report(int state, double fraction) {
        m_fraction = fraction;
        plist::Dictionary message;
        message.set("CMD_ID", CMD_UE_PROCESS);
        message.set("UPDA_PROCESS", fraction);
        message.set("UPDA_STATE", state);
        char text[64];
        std::snprintf(text, sizeof text, "state %d progress %.2f", state, fraction);
        send(message, text);
    }

    // The first report of a stage, then the stage's pause.
    void stage(int state, double fraction) {
        report(state, fraction);
        if (m_faults.stageDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.stageDelayMs));
    }

    void done(int state) {
        if (m_faults.crashAfterStage == state) {
            log("crashes after state " + std::to_string(state));
            std::abort();
        }
    }

    void send(const plist::Dictionary& message, const std::string& what) {
        std::string error;
        if (platform::sendMessageEvent(m_fs, platform::makeMessageEvent(message), error))
            log("reported " + what);
        else
            log("could not report " + what + ": " + error);
    }

    int finish(int result) {
        const int reported = m_faults.result.value_or(result);
        if (m_faults.silent) {
            log("withholds result " + std::to_string(reported));
        } else {
            plist::Dictionary message;
            message.set("CMD_ID", CMD_UE_RESULT);
            message.set("UPDA_RESULT", reported);
            send(message, "result " + std::to_string(reported));
        }
        return result == 0 || m_faults.silent ? 0 : 1;
    }

    std::optional<std::string> versionAt(const stdfs::path& bundle) const {
        std::string text;
        if (FILE* f = std::fopen((bundle / kVersionFile).c_str(), "re")) {
            char buffer[4096];
            for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
                text.append(buffer, n);
            std::fclose(f);
        } else {
            return std::nullopt;
        }
        const auto value = plist::parse(text);
        const auto* dict = value ? value->asDictionary() : nullptr;
        const auto* version = dict ? dict->find(kVersionKey) : nullptr;
        if (!version || !version->isString() || version->asString()->empty())
            return std::nullopt;
        return *version->asString();
    }

    std::optional<std::string> installedVersion() const {
        return versionAt(m_fs.resolve(kInstalledDashboard));
    }

    static bool copyTree(const stdfs::path& from, const stdfs::path& to) {
        std::error_code ec;
        stdfs::copy(from, to, stdfs::copy_options::recursive | stdfs::copy_options::copy_symlinks,
                    ec);
        return !ec;
    }

    // The package's dashboard, copied whole into the staging folder beside the installed one.
    bool unpack() {
        const stdfs::path payload = m_package / kPayloadName;
        const auto version = versionAt(payload);
        if (!version) {
            log("the package carries no dashboard with a version at " + payload.string());
            return false;
        }
        m_newVersion = *version;
        m_fs.removeItem(kStagingFolder);
        if (injected(kUnpack) || !copyTree(payload, m_fs.resolve(kStagingFolder)) ||
            versionAt(m_fs.resolve(kStagingFolder)) != m_newVersion)
            return false;
        log("unpacked dashboard " + m_newVersion);
        return true;
    }

    // A copy of the installed dashboard; the installed one stays in place until replaced.
    bool backUp() {
        m_fs.removeItem(kBackupFolder);
        if (injected(kBackup))
            return false;
        if (!m_fs.isDirectory(kInstalledDashboard)) {
            log("no dashboard is installed: nothing to back up");
            return true;
        }
        if (!copyTree(m_fs.resolve(kInstalledDashboard), m_fs.resolve(kBackupFolder))) {
            m_fs.removeItem(kBackupFolder);
            return false;
        }
        m_haveBackup = true;
        log("backed up dashboard " + installedVersion().value_or("without a version"));
        return true;
    }

    bool replace() {
        m_fs.removeItem(kInstalledDashboard);
        if (injected(kUpdate))
            return false;
        return m_fs.moveItem(kStagingFolder, kInstalledDashboard);
    }

    // Puts the backed-up dashboard back (or leaves none, when none was installed before) and
    // ends with `result`, or with the rollback's own failure.
    int rollBack(int result) {
        report(kRollback, m_fraction);
        if (m_faults.stageDelayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_faults.stageDelayMs));
        m_fs.removeItem(kStagingFolder);
        if (injected(kRollback)) {
            log("rollback failed; the backup stays at " + std::string(kBackupFolder));
            return finish(kStageResult[kRollback]);
        }
        m_fs.removeItem(kInstalledDashboard);
        if (m_haveBackup &&
            !copyTree(m_fs.resolve(kBackupFolder), m_fs.resolve(kInstalledDashboard))) {
            log("rollback could not restore " + std::string(kInstalledDashboard));
            return finish(kStageResult[kRollback]);
        }
        log("rolled back");
        done(kRollback);
        return finish(result);
    }

    platform::PosixFileSystem m_fs;
    stdfs::path m_package;
    Faults m_faults;
    std::string m_newVersion;
    bool m_haveBackup = false;
    double m_fraction = 0.0;
};

} // namespace

int main(int argc, char** argv) {
    std::string error;
    std::optional<platform::PosixFileSystem> fs = platform::PosixFileSystem::fromEnvironment(error);
    if (!fs) {
        std::fprintf(stderr, "Engine: %s\n", error.c_str());
        return argc == 2 && std::string_view(argv[1]) == "-u" ? 1 : 2;
    }
    std::error_code ec;
    const stdfs::path self = stdfs::read_symlink("/proc/self/exe", ec);
    Engine engine(*fs, ec ? stdfs::path(".") : self.parent_path());

    std::string arguments;
    for (int i = 1; i < argc; ++i)
        arguments += std::string(i > 1 ? " " : "") + argv[i];
    engine.log("started with arguments: " + arguments);
    if (argc != 2 || std::string_view(argv[1]) != "-u") {
        std::fprintf(stderr, "usage: Engine -u\n");
        return 2;
    }
    if (ec) {
        engine.log("cannot find its own package folder");
        return 1;
    }
    engine.readFaults();
    if (!engine.handOver())
        return 0;
    return engine.run();
}
