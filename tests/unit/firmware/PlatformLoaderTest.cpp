/*
 * Tests how firmControl maps a modem model to a platform number and how it loads the flashing
 * libraries. A model is first looked up in a built-in table, then in PlatformMap.plist read from a
 * resources folder that each PlatformLoaderTest case writes itself. Loading opens the port library
 * dunLib.dylib and then the platform library, resolving their symbols in a fixed order and logging
 * one line per step. LoaderInRoot copies the libraries a case needs into a fresh temporary root
 * and points TALLOWICK_ROOT at it, so the peer libraries read that case's simulated modem and
 * fault file. The StartUpdateFW cases check that each failed step answers false and ends the log
 * with its own line.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "BuildPaths.h"
#include "ControllerFixture.h"
#include "firmware/firmControl.h"
#include "platform/SystemPaths.h"
#include "platform/posix/DirectoryBundle.h"
#include "platform/posix/PosixFileSystem.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

// A loader over a resources folder of its own, so each case can lay out PlatformMap.plist.
class PlatformLoaderTest : public ::testing::Test, public ControllerRig {
protected:
    // Declared before testBundle, which reads its path, because members are built in declaration
    // order.
    TempRoot resources;
    platform::DirectoryBundle testBundle{resources.path()};
    // The rig's services except for the bundle, so only resource lookups go to this case's folder.
    platform::Platform withBundle{
        loop,  fs,    log,           workspace,      userDefaults, testBundle,  channel,
        sound, shell, authorization, dynamicLibrary, background,   environment, sleepInhibitor};
    firmControl loader{withBundle};

    // Each call replaces any earlier map; the temporary ofstream is closed at the end of the
    // statement, so the file is complete before the next lookup.
    void platformMap(const std::string& entries) {
        std::ofstream(resources.path() + "/PlatformMap.plist")
            << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
            << entries << "</dict></plist>\n";
    }
};

} // namespace

TEST_F(PlatformLoaderTest, ModelsMapToPlatformsByTheTableThenByThePlatformMap) {
    struct Case {
        const char* model;
        std::int32_t platform;
    };
    // The built-in table; any model it lacks falls through to the map, and to 0 without one.
    const Case table[] = {
        {"QV210", 0},
        {"QV214", 0},
        {"QV217", 0},
        {"QV218", 0},
        {"QV221", 0},
        {"QV230", 2},
        {"QV240", 5},
        {"QV241", 5},
        {"QV250", 4},
        // Letter case counts; an empty or unknown name without a map entry is platform 0.
        {"qv240", 0},
        {"", 0},
        {"QV999", 0},
    };
    for (const auto& c : table)
        EXPECT_EQ(loader.getPlatForm(c.model), c.platform) << "model \"" << c.model << "\"";

    // Worked results: QV260 names libBostaLib and gets 5; QV240 names libArvenLib in the map, but
    // its table entry 5 wins; lowercase qv250 is absent from the table, so its map entry gives 5.
    platformMap("<key>QV260</key><string>libBostaLib.dylib</string>"
                "<key>QV270</key><string>libCelmalib.dylib</string>"
                "<key>QV280</key><string>libArvenLib.dylib</string>"
                "<key>QV290</key><string>libOther.dylib</string>"
                "<key>QV291</key><integer>5</integer>"
                "<key>QV240</key><string>libArvenLib.dylib</string>"
                "<key>qv250</key><string>libBostaLib.dylib</string>");
    const Case mapped[] = {
        {"QV260", 5}, {"QV270", 4}, {"QV280", 0},
        {"QV290", 0}, {"QV291", 0}, {"QV240", 5}, // the table comes first
        {"qv250", 5}, {"QV999", 0},
    };
    for (const auto& c : mapped)
        EXPECT_EQ(loader.getPlatForm(c.model), c.platform) << "model \"" << c.model << "\"";

    // A file that does not parse gives platform 0 rather than an error.
    std::ofstream(resources.path() + "/PlatformMap.plist") << "not a property list";
    EXPECT_EQ(loader.getPlatForm("QV260"), 0);

    // A binary map is not read: this one, a QV260 entry among keys that hold a zero byte,
    // would stop the program inside libplist.
    std::filesystem::copy_file(std::string(build::testData) + "/plist/hostile-binary-key.plist",
                               resources.path() + "/PlatformMap.plist",
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_EQ(loader.getPlatForm("QV260"), 0);
}

// With no port library to open, the start stops after exactly two log lines and leaves both
// library handles null.
TEST_F(PlatformLoaderTest, NoPortLibraryStopsTheStartBeforeAnyPlatformLibrary) {
    EXPECT_FALSE(loader.StartUpdateFW(kDownloadFolder, plist::Dictionary{{"platform", "QV240"}}));
    const auto lines = logSink->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Load dunLib.dylib START");
    EXPECT_TRUE(lines[1].starts_with("[firmControl] Unable to open library: ")) << lines[1];
    // firmControl's own log lines keep their trailing newline.
    EXPECT_TRUE(lines[1].ends_with("\n"));
    EXPECT_EQ(loader.dunlib_handle, nullptr);
    EXPECT_EQ(loader.milib_handle, nullptr);
}

namespace {

// One loader in a root of its own, with the libraries chosen for the case under their fixed
// names: a library stays loaded while its loader lives, so every case gets fresh paths.
class LoaderInRoot {
public:
    // The platform uses the rig's services but its own file system rooted at m_root and a library
    // loader over it, so the loader's /usr/lib paths are found among the copies made below.
    LoaderInRoot(ControllerRig& rig, const std::string& dunLib,
                 const std::string& platformLib = std::string(build::peerLibraries) +
                                                  "/libArvenLib.dylib")
        : m_platform{
              rig.loop,   m_fs,           rig.log,         rig.workspace,     rig.userDefaults,
              rig.bundle, rig.channel,    rig.sound,       rig.shell,         rig.authorization,
              m_dl,       rig.background, rig.environment, rig.sleepInhibitor} {
        // copy_file does not create missing parent folders.
        std::filesystem::create_directories(m_root.path() + "/usr/lib");
        std::filesystem::copy_file(dunLib, m_root.path() + kDunLibPath);
        // Whatever variant is passed, it takes the name libArvenLib.dylib, the file the log shows
        // being opened for QV210.
        std::filesystem::copy_file(platformLib, m_root.path() + "/usr/lib/libArvenLib.dylib");
        // The peer libraries find their simulated modem and fault switches through the root.
        ::setenv("TALLOWICK_ROOT", m_root.path().c_str(), 1);
        m_loader = std::make_unique<firmControl>(m_platform);
    }
    ~LoaderInRoot() {
        // The loader goes before the variable is cleared, while the root it names still exists.
        m_loader.reset();
        ::unsetenv("TALLOWICK_ROOT");
    }
    firmControl& operator*() { return *m_loader; }
    firmControl* operator->() { return m_loader.get(); }
    const platform::FileSystem& fs() const { return m_fs; }

private:
    // Order matters: each member below is built from the one before it.
    TempRoot m_root;
    platform::PosixFileSystem m_fs{m_root.path()};
    platform::PosixDynamicLibrary m_dl{m_fs};
    platform::Platform m_platform;
    std::unique_ptr<firmControl> m_loader;
};

// A folder of library variants, each lacking one symbol.
const std::string kVariants = build::peerVariants;
const std::string kDunLib = std::string(build::peerLibraries) + "/dunLib.dylib";

// The log line for a resolved symbol, trailing newline included.
std::string dlsymLine(const std::string& name) {
    return "[firmControl] dlsym(lib_handle, \"" + name + "\"): Successful\n";
}

class LibraryLoaderTest : public ControllerFixture {};

} // namespace

// For each position k, the variant lacks order[k]; for k = 2 ("Close") the expected log is START,
// the dlopen line, IsOpen, Open, then one failure line.
TEST_F(LibraryLoaderTest, APortLibraryWithoutOneFunctionStopsAtIt) {
    const std::vector<std::string> order{"IsOpen",   "Open",     "Close",
                                         "SendData", "ReadData", "ReadDataWaiting"};
    for (std::size_t missing = 0; missing < order.size(); ++missing) {
        SCOPED_TRACE(order[missing]);
        logSink->clear();
        LoaderInRoot loader(*this, kVariants + "/dunLib-without-" + order[missing] + ".dylib");
        EXPECT_FALSE(loader->loadDylib("QV210"));

        std::vector<std::string> expected{
            "Load dunLib.dylib START",
            "[firmControl] dlopen(\"/usr/lib/dunLib.dylib\", RTLD_NOW): Successful\n"};
        for (std::size_t i = 0; i < missing; ++i)
            expected.push_back(dlsymLine(order[i]));
        auto lines = logSink->lines();
        // The extra line is the failure line, checked only by its prefix.
        ASSERT_EQ(lines.size(), expected.size() + 1);
        EXPECT_TRUE(lines.back().starts_with("[firmControl] Unable to get symbol: "));
        lines.pop_back();
        EXPECT_EQ(lines, expected);
        // NotifyUIChange is not in the list and stays null in every case.
        EXPECT_EQ(loader->dun_download_fun.NotifyUIChange, nullptr);
        EXPECT_NE(loader->dunlib_handle, nullptr); // the library stays open
        EXPECT_EQ(loader->milib_handle, nullptr);  // and no platform library was touched
    }
}

TEST_F(LibraryLoaderTest, APlatformLibraryWithoutOneEntryPointStopsAtIt) {
    // Each pair is the variant's file suffix and the symbol name as logged.
    const std::vector<std::pair<std::string, std::string>> order{
        {"download", "Download"},
        {"initialize", "Initialize"},
        {"registrEvent", "RegisterEvent"},
        {"checkPlatform", "CheckPlatform"}};
    for (std::size_t missing = 0; missing < order.size(); ++missing) {
        SCOPED_TRACE(order[missing].first);
        // The full port library, so the platform stage is reached; the log is cleared only after
        // construction.
        LoaderInRoot loader(*this, kDunLib,
                            kVariants + "/libArvenLib-without-" + order[missing].first + ".dylib");
        logSink->clear();
        EXPECT_FALSE(loader->loadDylib("QV210"));

        auto lines = logSink->lines();
        // Only lines from the platform stage on are compared; the port stage is checked through
        // its End line.
        const auto start = std::find(lines.begin(), lines.end(), "Load Platform Lib Start");
        ASSERT_NE(start, lines.end());
        std::vector<std::string> platformLines(start, lines.end());
        std::vector<std::string> expected{
            "Load Platform Lib Start",
            "[firmControl] dlopen(\"/usr/lib/libArvenLib.dylib\", RTLD_NOW): Successful\n"};
        for (std::size_t i = 0; i < missing; ++i)
            expected.push_back(dlsymLine(order[i].second));
        ASSERT_EQ(platformLines.size(), expected.size() + 1);
        EXPECT_TRUE(platformLines.back().starts_with("[firmControl] Unable to get symbol: "));
        platformLines.pop_back();
        EXPECT_EQ(platformLines, expected);
        EXPECT_TRUE(logSink->contains("Load dunLib.dylib End"));
        // The port table is filled before the platform stage, so a platform failure leaves it set.
        EXPECT_NE(loader->dun_download_fun.NotifyUIChange, nullptr);
    }
}

// QV230 maps to platform 2, which has no flashing library: loading succeeds, starting refuses.
TEST_F(LibraryLoaderTest, AModelWithoutAFlashingLibraryIsNeverFlashed) {
    LoaderInRoot loader(*this, kDunLib);
    EXPECT_TRUE(loader->loadDylib("QV230"));
    EXPECT_EQ(loader->milib_handle, nullptr);
    EXPECT_EQ(loader->ui_download_fun.download, nullptr);
    logSink->clear();
    EXPECT_FALSE(loader->StartUpdateFW(kDownloadFolder, plist::Dictionary{{"platform", "QV230"}}));
    EXPECT_TRUE(logSink->contains("No flashing library for this modem's platform."));
}

// The first start flashes a QV210 and leaves its library's entry points set; the second, for
// QV230, must not call them, so neither initialize outcome line appears.
TEST_F(LibraryLoaderTest, ASecondFlashingForAModelWithoutALibraryNeverCallsTheFirstOnes) {
    LoaderInRoot loader(*this, kDunLib);
    const std::string package = kFirmwarePackageFolder;
    loader.fs().createDirectories(package);
    // The 4-byte body DATA matches size=4.
    loader.fs().writeFileAtomically(package + "/Firmware.img",
                                    "FIRMWARE-IMAGE 1\nmodel=QV210\nversion=1.0\nplatform=0\n"
                                    "size=4\n\nDATA");
    ASSERT_TRUE(loader->StartUpdateFW(kDownloadFolder, plist::Dictionary{{"platform", "QV210"}}));
    // runUntil waits until the worker's run is over.
    ASSERT_TRUE(runUntil([&] { return !loader->flashing(); }));
    ASSERT_NE(loader->ui_download_fun.initialize, nullptr); // the first library's, left set

    logSink->clear();
    EXPECT_FALSE(loader->StartUpdateFW(kDownloadFolder, plist::Dictionary{{"platform", "QV230"}}));
    EXPECT_TRUE(logSink->contains("No flashing library for this modem's platform."));
    EXPECT_FALSE(logSink->contains("The download file is correct."));
    EXPECT_FALSE(logSink->contains("The download file is not correct."));
}

// A fault line makes the peer library return that value from one step. Per the cases, initialize
// and register pass only on 1, while check platform fails only on 0.
TEST_F(LibraryLoaderTest, EachFailedStepOfTheStartAnswersNoWithItsLine) {
    struct Case {
        const char* fault; // a line of the flashing library's fault file
        bool started;
        const char* line;
    };
    const Case cases[] = {
        {"", true, "platform is correct"},
        {"FLASH_INITIALIZE_RESULT=0", false, "The download file is not correct."},
        {"FLASH_INITIALIZE_RESULT=2", false, "The download file is not correct."},
        {"FLASH_REGISTER_RESULT=0", false, "function register not successful"},
        {"FLASH_REGISTER_RESULT=2", false, "function register not successful"},
        {"FLASH_CHECK_PLATFORM_RESULT=0", false,
         "platform is not correct,the dylib is not correct"},
        {"FLASH_CHECK_PLATFORM_RESULT=2", true, "platform is correct"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fault);
        LoaderInRoot loader(*this, kDunLib);
        const std::string package = kFirmwarePackageFolder;
        loader.fs().createDirectories(package);
        loader.fs().writeFileAtomically(package + "/Firmware.img",
                                        "FIRMWARE-IMAGE 1\nmodel=QV210\nversion=1.0\nplatform=0\n"
                                        "size=4\n\nDATA");
        // The fault file lies in the temporary root, where the peer library finds it through
        // TALLOWICK_ROOT.
        loader.fs().createDirectories("/tmp/tallowick");
        loader.fs().writeFileAtomically("/tmp/tallowick/flash.faults", std::string(c.fault) + "\n");
        logSink->clear();

        EXPECT_EQ(loader->StartUpdateFW(kDownloadFolder, plist::Dictionary{{"platform", "QV210"}}),
                  c.started);
        // The last line is the outcome of the step that stopped the start, or "platform is
        // correct" when it started.
        EXPECT_EQ(logSink->lines().back(), c.line);
    }
}
