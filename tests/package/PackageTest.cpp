// The Debian package as a user gets it: scripts/package has built it (the Package.Build test);
// each test unpacks it into a folder of its own and looks at what it holds, or runs a whole
// update cycle with the programs, libraries and resources from there, against this build tree's
// stand-in peers in a sandbox root.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "BuildPaths.h"
#include "CycleFixture.h"
#include "ReadFile.h"
#include "platform/SystemPaths.h"

using namespace tallowick::test;
namespace fs = std::filesystem;

namespace {

const std::string kDeb = build::debianPackage;

// Runs a tool to its end; its output (both streams) and exit code.
struct Finished {
    int exitCode;
    std::string output;
};
Finished run(const std::vector<std::string>& argv, double timeoutSeconds = 120) {
    Finished r{};
    r.exitCode = runProgram(argv, {}, timeoutSeconds, &r.output);
    return r;
}

std::string field(const std::string& name) {
    Finished r = run({"/usr/bin/dpkg-deb", "--field", kDeb, name});
    while (!r.output.empty() && r.output.back() == '\n')
        r.output.pop_back();
    return r.output;
}

// The package unpacked into a temporary folder: its files as they would be under /.
class UnpackedPackage {
public:
    UnpackedPackage() {
        const Finished r = run({"/usr/bin/dpkg-deb", "-x", kDeb, m_folder.path()});
        m_ok = r.exitCode == 0;
        m_error = r.output;
    }
    bool ok() const { return m_ok; }
    const std::string& error() const { return m_error; }
    std::string path(const std::string& file) const { return m_folder.path() + "/" + file; }
    // Every file and link, relative to the folder.
    std::set<std::string> files() const {
        std::set<std::string> out;
        for (const auto& entry : fs::recursive_directory_iterator(m_folder.path()))
            if (!entry.is_directory() || entry.is_symlink())
                out.insert(fs::relative(entry.path(), m_folder.path()).string());
        return out;
    }

private:
    TempRoot m_folder;
    bool m_ok = false;
    std::string m_error;
};

class Package : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kDeb)) << kDeb << " is missing: the Package.Build test makes it";
        ASSERT_TRUE(unpacked.ok()) << unpacked.error();
    }
    UnpackedPackage unpacked;
};

} // namespace

TEST_F(Package, HoldsTheProgramsLibrariesResourcesAndMetadataAndNothingElse) {
    const std::set<std::string> files = unpacked.files();
    // Where each file of the package may lie; every place named by a whole file must hold it.
    const std::set<std::string> wholeFiles = {
        "usr/bin/tallowick",
        "usr/bin/tallowick-send",
        "usr/libexec/tallowick/tallowick-install-helper",
        "usr/lib/tallowick/libAgent.so",
        "usr/lib/tallowick/tallowick_qt.so",
        "usr/share/polkit-1/actions/org.tallowick.updater.policy",
        "usr/share/applications/org.tallowick.Tallowick.desktop",
        "usr/share/metainfo/org.tallowick.Tallowick.metainfo.xml",
        "usr/share/icons/hicolor/scalable/apps/tallowick.svg",
        "usr/share/doc/tallowick/copyright",
        "usr/share/doc/tallowick/changelog.Debian.gz",
    };
    for (const auto& file : wholeFiles)
        EXPECT_TRUE(files.contains(file)) << file;
    for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
        const std::string icon = "usr/share/icons/hicolor/" + std::to_string(size) + "x" +
                                 std::to_string(size) + "/apps/tallowick.png";
        EXPECT_TRUE(files.contains(icon)) << icon;
    }

    // The resources are the source tree's, all of them and only them.
    std::set<std::string> resources;
    const std::string source = build::resources;
    for (const auto& entry : fs::recursive_directory_iterator(source))
        if (entry.is_regular_file())
            resources.insert("usr/share/tallowick/" + fs::relative(entry.path(), source).string());
    std::set<std::string> packagedResources;
    for (const auto& file : files)
        if (file.starts_with("usr/share/tallowick/"))
            packagedResources.insert(file);
    EXPECT_EQ(packagedResources, resources);

    // Nothing else: no stand-in peer, no test tool.
    const std::regex icon("usr/share/icons/hicolor/[0-9]+x[0-9]+/apps/tallowick\\.png");
    for (const auto& file : files)
        EXPECT_TRUE(wholeFiles.contains(file) || resources.contains(file) ||
                    std::regex_match(file, icon))
            << "unexpected in the package: " << file;
}

// The binaries are stripped and read nothing from where they were built: no folder of the build
// machine is named in them.
TEST_F(Package, ItsBinariesNameNoFolderOfTheBuildMachine) {
    for (const char* binary :
         {"usr/bin/tallowick", "usr/bin/tallowick-send",
          "usr/libexec/tallowick/tallowick-install-helper", "usr/lib/tallowick/libAgent.so",
          "usr/lib/tallowick/tallowick_qt.so"}) {
        const std::string bytes = readFile(unpacked.path(binary));
        ASSERT_FALSE(bytes.empty()) << binary;
        EXPECT_EQ(bytes.find(build::sourceTree), std::string::npos) << binary;
        EXPECT_EQ(bytes.find(".debug_info"), std::string::npos) << binary << " is not stripped";
    }
}

TEST_F(Package, ItsControlFieldsNameTheVersionAndWhatItNeeds) {
    EXPECT_EQ(field("Package"), "tallowick");
    EXPECT_EQ(field("Version"), TALLOWICK_DEBIAN_VERSION);
    EXPECT_EQ(field("Architecture"), TALLOWICK_DEBIAN_ARCH);
    EXPECT_EQ(kDeb.substr(kDeb.rfind('/') + 1),
              "tallowick_" TALLOWICK_DEBIAN_VERSION "_" TALLOWICK_DEBIAN_ARCH ".deb");

    // The libraries the programs are linked against come from dpkg-shlibdeps; the programs
    // they run are named by hand.
    const std::string depends = field("Depends");
    for (const char* package :
         {"libc6", "libstdc\\+\\+6", "libqt6widgets6", "libqt6uitools6", "libplist", "libxml2",
          "libarchive13", "libssl3", "libcurl", "pkexec", "polkitd", "unzip"})
        EXPECT_TRUE(std::regex_search(depends, std::regex(std::string("(^|, )") + package)))
            << package << " is not in: " << depends;
}

TEST_F(Package, OneVersionInTheProgramTheMetadataAndTheChangelog) {
    const Finished version = run({unpacked.path("usr/bin/tallowick"), "--version"});
    EXPECT_EQ(version.exitCode, 0);
    EXPECT_EQ(version.output, "tallowick " TALLOWICK_VERSION "\n");

    const std::string metainfo =
        readFile(unpacked.path("usr/share/metainfo/org.tallowick.Tallowick.metainfo.xml"));
    EXPECT_NE(metainfo.find("<release version=\"" TALLOWICK_VERSION "\""), std::string::npos)
        << metainfo;

    const Finished changelog =
        run({"/bin/gzip", "-dc", unpacked.path("usr/share/doc/tallowick/changelog.Debian.gz")});
    EXPECT_TRUE(changelog.output.starts_with("tallowick (" TALLOWICK_DEBIAN_VERSION ") "))
        << changelog.output;
}

TEST_F(Package, ItsMetadataValidatesAsInstalled) {
    const Finished r = run({build::appstreamcli, "validate-tree", "--no-net", unpacked.path("")});
    EXPECT_EQ(r.exitCode, 0) << r.output;
}

// lintian finds no error, and no warning but the ones the README lists and explains.
TEST_F(Package, LintianFindsNoErrorAndOnlyTheKnownWarnings) {
    const std::set<std::string> knownWarnings = {"initial-upload-closes-no-bugs",
                                                 "maintscript-calls-ldconfig", "no-manual-page"};
    const Finished r = run({build::lintian, "--tag-display-limit", "0", kDeb}, 280);
    ASSERT_NE(r.exitCode, -1) << "lintian did not end";
    std::istringstream lines(r.output);
    int hints = 0;
    const std::regex hint("^([EW]): tallowick[^:]*: ([a-z0-9-]+)");
    for (std::string line; std::getline(lines, line);) {
        std::smatch m;
        if (!std::regex_search(line, m, hint))
            continue;
        ++hints;
        EXPECT_TRUE(m[1] == "W" && knownWarnings.contains(m[2])) << line;
    }
    // lintian's own failure shows as an exit code with no hint to account for it.
    if (hints == 0) {
        EXPECT_EQ(r.exitCode, 0) << r.output;
    }
}

namespace {

// A whole cycle run by the package's program, from where it was unpacked.
class PackagedCycle : public CycleFixture {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(kDeb)) << kDeb << " is missing: the Package.Build test makes it";
        ASSERT_TRUE(unpacked.ok()) << unpacked.error();
        programPath = unpacked.path("usr/bin/tallowick");
        // The swapper daemon runs, so that the cycle has it to stop and start again.
        runProgram({root.path() + "/bin/launchctl", "load", root.path() + kLaunchAgent}, {});
    }

    // The files the running program has mapped from the given folder.
    std::set<std::string> mappedFrom(const std::string& folder) const {
        std::set<std::string> out;
        std::ifstream maps("/proc/" + std::to_string(programPid()) + "/maps");
        for (std::string line; std::getline(maps, line);) {
            const std::size_t at = line.find(folder);
            if (at != std::string::npos)
                out.insert(line.substr(at + folder.size()));
        }
        return out;
    }

    static constexpr const char* kLaunchAgent = tallowick::kSwapperLaunchAgent;
    UnpackedPackage unpacked;
};

} // namespace

TEST_F(PackagedCycle, FlashesTheFirmwareAndInstallsTheDashboardToTheEnd) {
    start(choosePackages({0, 1}) + kKeepThePower + kToTheEnd,
          {{"TALLOWICK_RESOURCES", ""}, {"LD_LIBRARY_PATH", ""}});
    // The program, its agent library and its resources are the package's.
    const std::set<std::string> mapped = mappedFrom(unpacked.path(""));
    EXPECT_TRUE(mapped.contains("usr/lib/tallowick/libAgent.so")) << testing::PrintToString(mapped);
    EXPECT_TRUE(program.waitForLog("^Tallowick version " TALLOWICK_VERSION "$", 1));
    EXPECT_EQ(program.logLines().front(), "Tallowick version " TALLOWICK_VERSION);

    ASSERT_EQ(request(1, "QV210"), 0);
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS"));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_NE(modem().find("version=21.110.03.00.00"), std::string::npos) << modem();
    EXPECT_EQ(installedDashboard(), "16.002.01.00.00");
}
