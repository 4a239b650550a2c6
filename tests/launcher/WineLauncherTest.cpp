// Runs the real Kestrun.exe with the Windows stand-ins under Wine, in a 64-bit and a 32-bit prefix
// and under three locales, and checks what each stand-in received, the order in which they ran and
// Kestrun's exit code. Each case runs in a fresh folder holding Kestrun.exe, the stand-ins it
// needs, their setting files and the driver KestrunRun.exe.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "BuildPaths.h"
#include "ChildProcess.h"
#include "ReadFile.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
namespace build = tallowick::test::build;
using tallowick::test::ChildEnd;
using tallowick::test::ChildStart;
using tallowick::test::finishChild;
using tallowick::test::readFile;
using tallowick::test::startChild;

constexpr std::chrono::seconds kRunTimeout{90};
constexpr std::uint32_t kNoResult = 0xFFFFFFFFu;

struct Locale {
    std::string name;
    unsigned langId; // what Wine must report as the system default language
    std::string transform;
};

const std::vector<Locale> kLocales = {
    {"fr_FR.UTF-8", 1036, "TRANSFORMS=1036.mst"},
    {"fr_CA.UTF-8", 3084, "TRANSFORMS=1033.mst"},
    {"en_US.UTF-8", 1033, "TRANSFORMS=1033.mst"},
};

// A program Kestrun starts. "{transform}" in the command line stands for the locale's transform,
// "{dir}" for the case folder as Windows sees it.
struct ToolRun {
    std::string tool;
    std::string commandLine;
    std::uint32_t exitCode;
};

struct WineCase {
    std::string name;
    std::string folder;
    std::string arguments;
    std::vector<std::string> leftOut;            // stand-ins not copied into the folder
    std::map<std::string, std::string> settings; // setting files beside the stand-ins
    std::vector<ToolRun> runs64;
    std::uint32_t exit64;
    std::vector<ToolRun> runs32;
    std::uint32_t exit32;
};

const ToolRun kRdf{"RDF.exe", "RDF.exe /u {dir}", 0};
const ToolRun kMsiinfo{"Msiinfo.exe", "Msiinfo.exe Setup.msi -P x64;1033", 0};

const std::vector<WineCase> kCases = {
    {"NoArguments",
     "plain",
     "",
     {},
     {},
     {kRdf, kMsiinfo, {"InstallHelper64.exe", "InstallHelper64.exe {transform}", 0}},
     0,
     {kRdf, {"MSISetup.exe", "MSISetup.exe ", 0}},
     0},
    {"ArgumentsPassedOnUnparsedAndInstallerFailure",
     "args",
     R"(/qn INSTALLDIR="C:\Program Files\Velmora")",
     {},
     {{"InstallHelper64.exitcode", "1603"}, {"MSISetup.exitcode", "1603"}},
     {kRdf,
      kMsiinfo,
      {"InstallHelper64.exe",
       R"(InstallHelper64.exe /qn INSTALLDIR="C:\Program Files\Velmora"{transform})", 1603}},
     1603,
     {kRdf, {"MSISetup.exe", R"(MSISetup.exe /qn INSTALLDIR="C:\Program Files\Velmora")", 1603}},
     1603},
    {"ArgumentsEndingInBlank",
     "blank",
     "/passive ",
     {},
     {{"InstallHelper64.exitcode", "3010"}, {"MSISetup.exitcode", "3010"}},
     {kRdf, kMsiinfo, {"InstallHelper64.exe", "InstallHelper64.exe /passive {transform}", 3010}},
     3010,
     {kRdf, {"MSISetup.exe", "MSISetup.exe /passive ", 3010}},
     3010},
    {"InstallerMissing",
     "missing",
     "/qn",
     {"InstallHelper64.exe", "MSISetup.exe"},
     {},
     {kRdf, kMsiinfo},
     kNoResult,
     {kRdf},
     kNoResult},
    {"ToolsMissingOrFailing",
     "tools",
     "",
     {"RDF.exe"},
     {{"Msiinfo.exitcode", "-1"}, {"InstallHelper64.exitcode", "2"}, {"MSISetup.exitcode", "2"}},
     {{"Msiinfo.exe", "Msiinfo.exe Setup.msi -P x64;1033", kNoResult},
      {"InstallHelper64.exe", "InstallHelper64.exe {transform}", 2}},
     2,
     {{"MSISetup.exe", "MSISetup.exe ", 2}},
     2},
    // The first two programs take a while: each must have ended before the next one starts.
    {"FolderWithBlanksAndSlowTools",
     "Velmora Setup Files",
     "",
     {},
     {{"RDF.delay", "400"}, {"Msiinfo.delay", "400"}, {"MSISetup.delay", "400"}},
     {kRdf, kMsiinfo, {"InstallHelper64.exe", "InstallHelper64.exe {transform}", 0}},
     0,
     {kRdf, {"MSISetup.exe", "MSISetup.exe ", 0}},
     0},
    // "/x64" is text like any other: it neither picks nor skips a chain. A clean-up tool that
    // fails changes nothing either.
    {"X64SwitchIsPassedOn",
     "x64",
     "/x64",
     {},
     {{"RDF.exitcode", "7"}, {"InstallHelper64.exitcode", "5"}, {"MSISetup.exitcode", "6"}},
     {{"RDF.exe", "RDF.exe /u {dir}", 7},
      kMsiinfo,
      {"InstallHelper64.exe", "InstallHelper64.exe /x64{transform}", 5}},
     5,
     {{"RDF.exe", "RDF.exe /u {dir}", 7}, {"MSISetup.exe", "MSISetup.exe /x64", 6}},
     6},
};

struct Param {
    std::string arch; // "win64" or "win32"
    Locale locale;
    WineCase wineCase;
};

void PrintTo(const Param& param, std::ostream* out) {
    *out << param.arch << " " << param.locale.name << " " << param.wineCase.name;
}

std::vector<Param> allParams() {
    std::vector<Param> params;
    for (const char* arch : {"win64", "win32"}) {
        for (const Locale& locale : kLocales) {
            for (const WineCase& wineCase : kCases) {
                params.push_back({arch, locale, wineCase});
            }
        }
    }
    return params;
}

std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// Wine maps the Unix root to drive Z:.
std::string windowsPath(const fs::path& path) {
    return "Z:" + replaced(fs::canonical(path).string(), "/", "\\");
}

void writeFile(const fs::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    ASSERT_TRUE(out.good()) << "cannot write " << path;
}

std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        out.push_back(line);
    }
    return out;
}

// The environment for Wine: the prefix, headless, quiet, and only LC_ALL for the locale.
std::map<std::string, std::string> wineEnvironment(const fs::path& prefix,
                                                   const std::string& locale) {
    std::map<std::string, std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::size_t eq = text.find('=');
        const std::string name = text.substr(0, eq);
        if (eq == std::string::npos || name == "DISPLAY" || name == "WAYLAND_DISPLAY" ||
            name == "LANG" || name == "LANGUAGE" || name.rfind("LC_", 0) == 0 ||
            name.rfind("WINE", 0) == 0 || name == "HOME") {
            continue;
        }
        env[name] = text.substr(eq + 1);
    }
    env["WINEPREFIX"] = prefix.string();
    env["WINEDEBUG"] = "-all";
    env["WINEDLLOVERRIDES"] = "mscoree,mshtml=;winemenubuilder.exe=d";
    env["HOME"] = prefix.string() + "-home";
    env["LC_ALL"] = locale;
    return env;
}

// Runs `argv` in `folder` with `env`, output to `outputFile`; how it ended (`ended` is false
// when it had to be killed after the time-out).
ChildEnd runBounded(const std::vector<std::string>& argv,
                    const std::map<std::string, std::string>& env, const fs::path& folder,
                    const fs::path& outputFile) {
    ChildStart start;
    start.argv = argv;
    start.environment = env;
    start.inheritEnvironment = false;
    start.workingDirectory = folder.string();
    start.inputFromNull = true;
    start.outputFile = outputFile.string();
    start.errorToOutput = true;
    start.truncate = true;
    const pid_t pid = startChild(start);
    if (pid < 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return {};
    }
    return finishChild(pid, kRunTimeout);
}

class KestrunUnderWine : public testing::TestWithParam<Param> {};

TEST_P(KestrunUnderWine, Runs) {
    const Param& p = GetParam();
    const WineCase& c = p.wineCase;
    const bool is64 = p.arch == "win64";
    const fs::path prefix = fs::path(build::winePrefixes) / p.arch;
    ASSERT_TRUE(fs::exists(prefix / "system.reg")) << "the prefix fixture has not run: " << prefix;

    const std::string caseName = p.arch + "_" + p.locale.name.substr(0, 5) + "_" + c.name;
    const fs::path caseRoot = fs::path(build::wineCases) / caseName;
    const fs::path folder = caseRoot / c.folder;
    fs::remove_all(caseRoot);
    fs::create_directories(folder);

    fs::copy_file(build::kestrunExe, folder / "Kestrun.exe");
    fs::copy_file(build::kestrunRunExe, folder / "KestrunRun.exe");
    for (const char* tool : {"RDF.exe", "Msiinfo.exe", "InstallHelper64.exe", "MSISetup.exe"}) {
        if (std::find(c.leftOut.begin(), c.leftOut.end(), tool) == c.leftOut.end()) {
            fs::copy_file(fs::path(build::wintools) / tool, folder / tool);
        }
    }
    for (const auto& [file, content] : c.settings) {
        writeFile(folder / file, content);
    }
    writeFile(folder / "kestrun-args.txt", c.arguments);

    const fs::path output = caseRoot / "wine-output.txt";
    const ChildEnd status = runBounded({build::wine, "KestrunRun.exe"},
                                       wineEnvironment(prefix, p.locale.name), folder, output);
    if (!status.ended) {
        // Stop what is left of this run in our own prefix before failing.
        runBounded({build::wineserver, "-k"}, wineEnvironment(prefix, p.locale.name), folder,
                   caseRoot / "wineserver-kill.txt");
        FAIL() << "Kestrun did not end within " << kRunTimeout.count() << " s\n"
               << readFile(output);
    }
    ASSERT_EQ(status.code(), 0) << readFile(output);

    // The driver's report: Kestrun's exit code, and the setting Wine really ran under.
    const std::uint32_t exitCode = is64 ? c.exit64 : c.exit32;
    EXPECT_EQ(lines(readFile(folder / "kestrun-result.txt")),
              (std::vector<std::string>{"exit " + std::to_string(exitCode),
                                        "langid " + std::to_string(p.locale.langId),
                                        std::string("wow64 ") + (is64 ? "1" : "0")}))
        << readFile(output);

    // Each program logs its start and its end; one must end before the next starts.
    const std::string dir = windowsPath(folder);
    std::vector<std::string> expected;
    for (const ToolRun& run : is64 ? c.runs64 : c.runs32) {
        const std::string commandLine =
            replaced(replaced(run.commandLine, "{dir}", dir), "{transform}", p.locale.transform);
        expected.push_back("start\t" + run.tool + "\t" + commandLine + "\t" + dir);
        expected.push_back("end\t" + run.tool + "\t" + std::to_string(run.exitCode));
    }
    EXPECT_EQ(lines(readFile(folder / "wintools.log")), expected);
}

INSTANTIATE_TEST_SUITE_P(Wine, KestrunUnderWine, testing::ValuesIn(allParams()),
                         [](const testing::TestParamInfo<Param>& param) {
                             return param.param.arch + "_" + param.param.locale.name.substr(0, 5) +
                                    "_" + param.param.wineCase.name;
                         });

} // namespace
