// tallowick-install-helper: the one program the updater asks to run with administrator rights.
// It trusts nothing its caller's folder holds after the fact: it copies the dashboard package
// once into a new folder that only it can write, checks those bytes against the package's
// description and the configured signing key, unpacks them there, runs the package's
// "Engine -u" from there with a clean environment, waits for it and everything it started, and
// removes the folder.
//
//   tallowick-install-helper ARCHIVE [--tmpdir DIR] [--root ROOT]
//
// ARCHIVE is the downloaded package (a host path); its entry in the description is found by its
// file name. --tmpdir gives Engine its TMPDIR. The root mapping (--root, else TALLOWICK_ROOT)
// decides where the configuration, the description and the private folder

//
// Exit codes: Engine's own; 100 when the package was refused or could not be unpacked (nothing
// was run); 101 when the helper itself could not do its work; 102 when the package holds no
// Engine; 2 usage.

#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "SafeUnpack.h"
#include "catalogue/XMLParse.h"
#include "installer/InstallHelper.h"
#include "installer/InstallerPaths.h"
#include "installer/PackageVerifier.h"
#include "platform/FileSystem.h"
#include "platform/Log.h"
#include "platform/Plist.h"
#include "platform/Sound.h"
#include "platform/SystemPaths.h"
#include "platform/posix/PosixFileSystem.h"
#include "platform/posix/Spawn.h"
#include "platform/posix/SystemLog.h"

using namespace tallowick;

namespace {

constexpr const char* kPrivateParent = "/var/lib/tallowick";

void say(const std::string& line) {
    std::fprintf(stderr, "tallowick-install-helper[%d]: %s\n", ::getpid(), line.c_str());
}

std::string lastError() {
    return std::strerror(errno);
}

// Run by pkexec for a user other than the administrator, the helper holds a right its caller
// does not have.
bool runForAnotherUser() {
    const char* caller = std::getenv("PKEXEC_UID"); // set by pkexec, which clears the rest
    return ::geteuid() == 0 && caller && std::string(caller) != "0";
}

// With a right the caller does not have: `hostPath` and every folder on its way belong to the
// administrator and nobody else may write them, so that the caller cannot put something else
// there. A helper run by its own user trusts what that user owns.
bool administratorsOwn(const std::string& hostPath) {
    if (!runForAnotherUser())
        return true;
    std::filesystem::path at("/");
    std::vector<std::filesystem::path> steps{at};
    for (const auto& part : std::filesystem::path(hostPath).relative_path())
        steps.push_back(at /= part);
    for (const auto& step : steps) {
        struct stat st {};
        if (::lstat(step.c_str(), &st) != 0)
            return true; // what is missing is made by the helper, as the administrator
        if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0 ||
            (!S_ISDIR(st.st_mode) && !S_ISREG(st.st_mode))) {
            say(step.string() + " is not the administrator's alone: it is not trusted");
            return false;
        }
    }
    return true;
}

// The folder only this user can write: made when missing, refused when another user owns it or
// it is a link; its mode is put right when it is ours.
bool privateParent(const std::string& path) {
    if (!administratorsOwn(path))
        return false;
    std::error_code ec;
    std::filesystem::create_directories(path, ec);
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        say(path + " is not a folder");
        return false;
    }
    if (st.st_uid != ::geteuid()) {
        say(path + " belongs to another user");
        return false;
    }
    if ((st.st_mode & 077) != 0 && ::chmod(path.c_str(), 0700) != 0) {
        say("cannot make " + path + " private: " + lastError());
        return false;
    }
    return true;
}

// The described size of the archive, when the entry gives one that reads as a number (one that
// does not is refused by the check itself).
std::optional<std::uint64_t> describedSize(const PackageAttributes& attributes) {
    if (!attributes.size)
        return std::nullopt;
    std::uint64_t value = 0;
    const std::string& text = *attributes.size;
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos)
        return std::nullopt;
    const auto [end, ec] = std::from_chars(text.data() + first, text.data() + text.size(), value);
    if (ec != std::errc() || text.find_first_not_of(" \t", end - text.data()) != std::string::npos)
        return std::nullopt;
    return value;
}

// Copies the archive's bytes once, from a descriptor opened without following a link, into a
// new file of the private folder; an archive of another size than described is not copied.
bool copyArchive(const std::string& from, const std::string& to,
                 std::optional<std::uint64_t> expectedSize, std::string& error) {
    const int in = ::open(from.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (in < 0) {
        error = "cannot open " + from + ": " + lastError();
        return false;
    }
    struct stat st {};
    if (::fstat(in, &st) != 0 || !S_ISREG(st.st_mode)) {
        ::close(in);
        error = from + " is not a file";
        return false;
    }
    if (expectedSize && static_cast<std::uint64_t>(st.st_size) != *expectedSize) {
        ::close(in);
        error = "the package " + std::filesystem::path(from).filename().string() +
                " was refused: size mismatch";
        return false;
    }
    const int out = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (out < 0) {
        ::close(in);
        error = "cannot create " + to + ": " + lastError();
        return false;
    }
    bool ok = true;
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t n = ::read(in, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = n == 0;
            break;
        }
        for (ssize_t done = 0; done < n;) {
            const ssize_t w =
                ::write(out, buffer.data() + done, static_cast<std::size_t>(n - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w <= 0) {
                ok = false;
                break;
            }
            done += w;
        }
        if (!ok)
            break;
    }
    if (!ok)
        error = "cannot copy " + from + ": " + lastError();
    ::close(in);
    return ::close(out) == 0 && ok;
}

// What the check needs, read by the helper itself: the configured key and the package's entry.
struct Trust {
    std::optional<std::string> key;
    PackageAttributes attributes;
};

std::optional<Trust> readTrust(const platform::FileSystem& fs, const std::string& name) {
    Trust trust;
    if (!administratorsOwn(fs.resolve(kConfigPath))) {
        say("every package is refused");
        return std::nullopt;
    }
    if (fs.fileExists(kConfigPath)) {
        const std::optional<std::string> bytes = fs.readFile(kConfigPath);
        const std::optional<plist::Value> config = bytes ? plist::parseXml(*bytes) : std::nullopt;
        if (!config || !config->asDictionary()) {
            say(std::string(kConfigPath) + " cannot be read: every package is refused");
            return std::nullopt;
        }
        trust.key = packageSigningKey(*config->asDictionary());
    }
    platform::Log log(platform::makeSystemLogSink("tallowick-install-helper"));
    platform::SilentSound sound; // nobody to hear it
    XMLParse* description = XMLParse::initWithFilePath(kDescriptionPath, fs, log, sound);
    plist::Dictionary info;
    if (!description || !description->getUpdateInfo(info)) {
        say(std::string(kDescriptionPath) + " cannot be read");
        return std::nullopt;
    }
    const plist::Value* files = info.find("UpdateFile");
    if (!files || !files->asArray()) {
        say("the description lists no packages");
        return std::nullopt;
    }
    trust.attributes = packageAttributes(*files->asArray(), name);
    return trust;
}

// Starts Engine from the unpacked package and waits for it and for every process it leaves
// behind (the helper adopts them), so that the folder is removed only once nothing uses it.
int runEngine(const std::string& folder, const std::string& engine,
              const std::optional<std::string>& tmpDir, const platform::FileSystem& fs) {
    ::prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<std::string> env{
        "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"};
    if (!fs.root().empty())
        env.push_back("TALLOWICK_ROOT=" + fs.root());
    if (tmpDir)
        env.push_back("TMPDIR=" + *tmpDir);
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime)
        env.push_back(std::string("XDG_RUNTIME_DIR=") + runtime);
    else if (const char* uid = std::getenv("PKEXEC_UID"); uid && *uid)
        env.push_back(std::string("XDG_RUNTIME_DIR=/run/user/") + uid);
    if (::chdir(folder.c_str()) != 0) {
        say("cannot enter " + folder + ": " + lastError());
        return kInstallHelperFailed;
    }
    const pid_t pid = platform::spawnProcess({engine, kEngineArgument}, env,
                                             {.noInput = true, .ownProcessGroup = false});
    if (pid < 0) {
        say("cannot start " + engine);
        return kInstallHelperFailed;
    }
    say("started " + engine + " -u");
    int exitCode = kInstallHelperFailed;
    for (;;) {
        int status = 0;
        const pid_t ended = ::waitpid(-1, &status, 0);
        if (ended < 0) {
            if (errno == EINTR)
                continue;
            break; // no child left
        }
        if (ended == pid)
            exitCode = WIFEXITED(status)     ? WEXITSTATUS(status)
                       : WIFSIGNALED(status) ? 128 + WTERMSIG(status)
                                             : kInstallHelperFailed;
    }
    return exitCode;
}

int install(const std::string& archive, const std::optional<std::string>& tmpDir,
            const std::optional<std::string>& root) {
    std::string error;
    std::optional<platform::PosixFileSystem> fs =
        root ? (platform::PosixFileSystem::isSafeRoot(*root, error)
                    ? std::optional<platform::PosixFileSystem>(platform::PosixFileSystem(*root))
                    : std::nullopt)
             : platform::PosixFileSystem::fromEnvironment(error);
    if (!fs) {
        say("refusing to start: " + error);
        return kInstallHelperFailed;
    }
    ::umask(077);
    const std::string name = std::filesystem::path(archive).filename().string();
    const std::string stem = std::filesystem::path(archive).stem().string();
    if (name.empty() || stem.empty() || archive.front() != '/') {
        say("not a package archive: " + archive);
        return kInstallHelperRefused;
    }
    const std::optional<Trust> trust = readTrust(*fs, name);
    if (!trust)
        return kInstallHelperRefused;

    const std::string parent = fs->resolve(kPrivateParent);
    if (!privateParent(parent))
        return kInstallHelperFailed;
    std::string templ = parent + "/install-XXXXXX";
    if (!::mkdtemp(templ.data())) {
        say("cannot make a private folder: " + lastError());
        return kInstallHelperFailed;
    }
    const std::string folder = templ;
    const auto removeFolder = [&] {
        std::error_code ec;
        std::filesystem::remove_all(folder, ec);
    };

    int code = kInstallHelperRefused;
    const std::string copy = folder + "/" + name;
    if (!copyArchive(archive, copy, describedSize(trust->attributes), error)) {
        say(error);
    } else if (const PackageVerdict verdict = verifyPackage(trust->attributes, trust->key, copy);
               !verdict.accepted) {
        say("the package " + name + " was refused: " + verdict.reason);
    } else if (!installhelper::unpackInto(copy, folder, error)) {
        say("the package " + name + " was refused: " + error);
    } else if (const std::string engine = folder + "/" + stem + "/Engine";
               ::access(engine.c_str(), X_OK) != 0) {
        say("the package " + name + " holds no installer to run");
        code = kInstallHelperNoInstaller;
    } else {
        code = runEngine(folder, engine, tmpDir, *fs);
    }
    removeFolder();
    return code;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<std::string> archive;
    std::optional<std::string> tmpDir;
    std::optional<std::string> root;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--tmpdir" && i + 1 < argc)
            tmpDir = argv[++i];
        else if (arg == "--root" && i + 1 < argc)
            root = argv[++i];
        else if (!archive && !arg.empty() && arg[0] != '-')
            archive = arg;
        else {
            std::fprintf(stderr,
                         "usage: tallowick-install-helper ARCHIVE [--tmpdir DIR] [--root ROOT]\n");
            return 2;
        }
    }
    if (!archive) {
        std::fprintf(stderr,
                     "usage: tallowick-install-helper ARCHIVE [--tmpdir DIR] [--root ROOT]\n");
        return 2;
    }
    // Nothing of the caller's signal handling or blocking is kept.
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    return install(*archive, tmpDir, root);
}
