#include <gtest/gtest.h>

#include <fstream>

#include "ControllerFixture.h"
#include "firmware/firmControl.h"

using namespace tallowick;
using namespace tallowick::test;

namespace {

// A loader over a resources folder of its own, so each case can lay out PlatformMap.plist.
class PlatformLoaderTest : public ::testing::Test, public ControllerRig {
protected:
    TempRoot resources;
    platform::Bundle testBundle{resources.path()};
    platform::Platform withBundle{loop,    fs,    log,   workspace,     userDefaults,   testBundle,
                                  channel, sound, shell, authorization, dynamicLibrary, background};
    firmControl loader{withBundle};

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

    std::ofstream(resources.path() + "/PlatformMap.plist") << "not a property list";
    EXPECT_EQ(loader.getPlatForm("QV260"), 0);
}

TEST_F(PlatformLoaderTest, NoPortLibraryStopsTheStartBeforeAnyPlatformLibrary) {
    EXPECT_FALSE(loader.StartUpdateFW("/System/Library/Auto_Update/download",
                                      plist::Dictionary{{"platform", "QV240"}}));
    const auto lines = logSink->lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Load dunLib.dylib START");
    EXPECT_TRUE(lines[1].starts_with("[firmControl] Unable to open library: ")) << lines[1];
    EXPECT_TRUE(lines[1].ends_with("\n"));
    EXPECT_EQ(loader.dunlib_handle, nullptr);
    EXPECT_EQ(loader.milib_handle, nullptr);
}
