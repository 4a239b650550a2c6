// Whole cycles in which the package check fails closed and the cycle still comes to its end:
// a huge file in place of a package, a configuration that cannot be read, and an unpacking
// that asks a question nobody answers, with the real tallowick, agent, flashing libraries and
// unzip in a sandbox root.

#include <gtest/gtest.h>

#include <csignal>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

#include "BuildPaths.h"
#include "CycleFixture.h"
#include "Texts.h"
#include "platform/SystemPaths.h"

using namespace tallowick::test;

namespace {

const std::string kServer = "/srv/update/QV210";

class PackageCheckCycle : public CycleFixture {
protected:
    // Should a command still wait on the held input, it would wait for ever: every process
    // whose standard input is that pipe is ended with the test.
    void TearDown() override {
        CycleFixture::TearDown();
        if (heldInput.empty())
            return;
        std::error_code ec;
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
            const std::string pid = entry.path().filename().string();
            if (pid.find_first_not_of("0123456789") != std::string::npos)
                continue;
            std::error_code linkError;
            if (std::filesystem::read_symlink(entry.path() / "fd" / "0", linkError) == heldInput)
                ::kill(std::stoi(pid), SIGKILL);
        }
    }

    std::string heldInput; // a named pipe that some process here holds as its standard input
    std::string dashboardVersion() const {
        const std::string info =
            file(std::string(tallowick::kDashboardApplication) + "/Contents/Info.plist");
        std::smatch m;
        const std::regex version("<key>CFBundleShortVersionString</key>\\s*<string>([^<]*)");
        return std::regex_search(info, m, version) ? std::string(m[1]) : "";
    }
    void writeFile(const std::string& systemPath, const std::string& text) {
        std::ofstream(root.path() + systemPath, std::ios::binary | std::ios::trunc) << text;
    }
    // The server's description of the QV210 packages, changed by `edit`.
    void editDescription(const std::function<std::string(std::string)>& edit) {
        writeFile(kServer + "/Description.xml", edit(file(kServer + "/Description.xml")));
    }
    // A trace pattern for the progress text once it shows this text as it stands.
    static std::string progressShowing(const std::string& text) {
        return "^m_ProcessInfoView text=\".*" + literal(text) + ".*\"$";
    }
};

} // namespace

// A file of 30 GB (all holes) takes the firmware package's place while the make-sure sheet is
// up: its size is not the described one, so it is refused before a byte is read; the
// dashboard step follows and the cycle ends as usual.
TEST_F(PackageCheckCycle, AHugeFileInPlaceOfThePackageIsRefusedAtOnce) {
    start(choosePackages({0, 1}) +
          std::vector<std::string>{"wait ^m_MakeSureModemWnd sheet begin on=m_UpdateWnd$ 60",
                                   "sleep 2", "click m_MakeSureOKBtn"} +
          kToTheEnd);
    ASSERT_EQ(request(1, "QV210"), 0);
    ASSERT_TRUE(trace("^m_MakeSureModemWnd sheet begin on=m_UpdateWnd$", 60));
    const std::string archive =
        root.path() + tallowick::kDownloadFolder + "/FirmwareUpdatePackage.zip";
    std::filesystem::remove(archive);
    std::ofstream(archive, std::ios::binary).close();
    std::error_code ec;
    std::filesystem::resize_file(archive, 30ull << 30, ec);
    if (ec)
        GTEST_SKIP() << "this file system takes no sparse file of 30 GB: " << ec.message();

    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"));
    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATESUCCESS"));
    EXPECT_EQ(program.waitForExit(60), 0);
    // Refused for its size: a check that read it first would have found another digest.
    EXPECT_TRUE(program.waitForLog(
        "^The package FirmwareUpdatePackage.zip was refused: size mismatch$", 1));
    EXPECT_NE(modem().find("version=" + kOldFirmware), std::string::npos) << modem();
    EXPECT_EQ(dashboardVersion(), kNewDashboard);
    EXPECT_FALSE(exists(tallowick::kFirmwarePackageFolder));
}

struct UnreadableConfig {
    const char* name;
    const char* dataFile; // the configuration's text; none: a folder in its place
    const char* why;
};

void PrintTo(const UnreadableConfig& c, std::ostream* os) {
    *os << c.name;
}

class UnreadableConfigCycle : public PackageCheckCycle,
                              public ::testing::WithParamInterface<UnreadableConfig> {};

// The configuration is there but cannot be read, and the server publishes its packages without
// digest or signature: whether a key would have asked for one is unknown, so both packages are
// refused. Without a configuration there is no language either: the windows show the keys.
TEST_P(UnreadableConfigCycle, UnsignedPackagesAreRefused) {
    const UnreadableConfig& c = GetParam();
    std::filesystem::remove(root.path() + tallowick::kConfigPath);
    if (c.dataFile)
        std::filesystem::copy_file(std::string(build::testData) + "/plist/" + c.dataFile,
                                   root.path() + tallowick::kConfigPath);
    else
        std::filesystem::create_directory(root.path() + tallowick::kConfigPath);
    editDescription([](const std::string& text) {
        return std::regex_replace(text, std::regex(" (SHA256|Signature)=\"[^\"]*\""), "");
    });

    start(choosePackages({0, 1}) + kKeepThePower +
          std::vector<std::string>{"wait ^m_OKCancelBtn title=\"CM_UPDATER_STR_OK\" enabled=1$ 60",
                                   "click m_OKCancelBtn"});
    ASSERT_EQ(request(1, "QV210"), 0);

    EXPECT_TRUE(trace(progressShowing("CM_UPDATER_UPDATE_FIRMWARE_FAILED_STR"), 60));
    EXPECT_TRUE(trace(progressShowing("CM_UPDATER_UNZIP_FAILED_STR"), 60));
    EXPECT_EQ(program.waitForExit(60), 0);
    EXPECT_TRUE(program.waitForLog("^" + literal(tallowick::kConfigPath) + " cannot be read \\(" +
                                       c.why + "\\): every update package will be refused$",
                                   1));
    for (const char* package : {"FirmwareUpdatePackage.zip", "CMUpdatePackage.zip"})
        EXPECT_TRUE(program.waitForLog(std::string("^The package ") + literal(package) +
                                           " was refused: unreadable configuration$",
                                       1))
            << package;
    EXPECT_NE(modem().find("version=" + kOldFirmware), std::string::npos) << modem();
    EXPECT_EQ(dashboardVersion(), kOldDashboard);
    EXPECT_FALSE(exists(tallowick::kFirmwarePackageFolder));
    EXPECT_FALSE(exists(tallowick::kDashboardPackageFolder));
}

INSTANTIATE_TEST_SUITE_P(Configurations, UnreadableConfigCycle,
                         ::testing::Values(UnreadableConfig{"CutOff", "config-garbled.plist",
                                                            "not an XML property list"},
                                           UnreadableConfig{"AFolder", nullptr,
                                                            "not a readable file"}),
                         [](const auto& p) { return std::string(p.param.name); });

// The firmware package also holds a notes file for the download folder itself, where an older
// one lies already: `unzip -u` asks whether to replace it. tallowick's own standard input is
// held open and silent, as a terminal nobody types into; the question gets the end of an empty
// input instead, the old notes stay, and the cycle goes on to flash and to its end.
TEST_F(PackageCheckCycle, AnUnpackingThatAsksAQuestionStillEnds) {
    const std::string work = root.path() + "/var/tallowick/extra";
    std::filesystem::create_directories(work);
    const std::string notes = "FirmwareUpdatePackage-notes.txt";
    writeFile("/var/tallowick/extra/" + notes, "Notes for this release.\n");
    const std::string archive = root.path() + kServer + "/FirmwareUpdatePackage.zip";
    ASSERT_EQ(runProgram({"/bin/sh", "-c",
                          "cd " + work + " && /usr/bin/zip -q -X " + archive + " " + notes},
                         {}),
              0);
    // Published again for the changed archive: its size, digest and signature.
    std::string attributes;
    ASSERT_EQ(runProgram({std::string(build::sourceTree) + "/scripts/sign-package",
                          root.path() + "/var/tallowick/signing/private.pem", archive},
                         {}, 30, &attributes),
              0)
        << attributes;
    attributes.erase(attributes.find_last_not_of('\n') + 1);
    const std::string size = std::to_string(std::filesystem::file_size(archive));
    editDescription([&](const std::string& text) {
        const std::regex entry(
            "(Filename=\"FirmwareUpdatePackage.zip\"[^>]*) Size=\"[0-9]+\"([^>]*) "
            "SHA256=\"[^\"]*\" Signature=\"[^\"]*\"");
        return std::regex_replace(text, entry, "$1 Size=\"" + size + "\"$2 " + attributes);
    });
    ASSERT_NE(file(kServer + "/Description.xml").find("Size=\"" + size + "\""), std::string::npos);
    // The older notes in the download folder.
    std::filesystem::create_directories(root.path() + tallowick::kDownloadFolder);
    writeFile(std::string(tallowick::kDownloadFolder) + "/" + notes, "Old notes.\n");
    std::filesystem::last_write_time(root.path() + tallowick::kDownloadFolder + "/" + notes,
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::hours(24 * 365 * 30));

    // tallowick, its standard input a named pipe it holds open itself: reading it waits for
    // ever and never ends.
    const std::string input = root.path() + "/var/tallowick/held-input";
    ASSERT_EQ(::mkfifo(input.c_str(), 0600), 0);
    heldInput = input;
    const std::string wrapper = root.path() + "/var/tallowick/tallowick-held-input";
    writeFile("/var/tallowick/tallowick-held-input",
              "#!/bin/sh\nexec 0<>\"$HELD_INPUT\"\nexec \"$TALLOWICK\"\n");
    std::filesystem::permissions(wrapper, std::filesystem::perms::owner_all);
    const std::vector<std::string> steps = choosePackages({0}) + kKeepThePower + kToTheEnd;
    {
        std::ofstream pilot(pilotPath);
        for (const auto& step : steps)
            pilot << step << '\n';
    }
    ASSERT_TRUE(program.start({{"TALLOWICK_PILOT", pilotPath},
                               {"LANGUAGE", "en"},
                               {"HELD_INPUT", input},
                               {"TALLOWICK", binDir() + "/tallowick"}},
                              wrapper));
    ASSERT_EQ(request(1, "QV210"), 0);

    EXPECT_TRUE(progressShows("CM_UPDATER_UPDATE_FIRMWARE_SUCCEED_STR"));
    EXPECT_EQ(program.waitForExit(60), 0);
    // unzip asked (on its standard error, which is tallowick's), and took the end of its
    // input as "none".
    EXPECT_TRUE(program.waitForLog("^replace " + literal(notes) + "\\? .* NULL$", 1));
    EXPECT_TRUE(program.waitForLog("^\\(EOF or read error, treating as", 1));
    EXPECT_EQ(file(std::string(tallowick::kDownloadFolder) + "/" + notes), "Old notes.\n");
    EXPECT_NE(modem().find("version=" + kNewFirmware), std::string::npos) << modem();
}
