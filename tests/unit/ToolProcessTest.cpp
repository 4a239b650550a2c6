// A started tool is followed to the end of every process of its group, not only its own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "Eventually.h"
#include "TempRoot.h"
#include "platform/posix/PosixAuthorization.h"

using namespace tallowick;

namespace {

bool endsWithin(platform::ToolProcess& tool, double seconds) {
    return test::eventually([&] { return tool.hasEnded(); }, test::fromSeconds(seconds),
                            std::chrono::milliseconds(20));
}

} // namespace

TEST(ToolProcess, AToolThatHandsItsWorkToAChildHasEndedOnlyWithTheChild) {
    struct Case {
        const char* name;
        const char* script;
        int exitCode;
    };
    const Case cases[] = {
        {"alone", "touch \"$1/done\"; exit 3", 3},
        // The child leaves a mark after its parent has long returned.
        {"forks and returns", "(sleep 1; touch \"$1/done\") & exit 0", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempRoot folder;
        auto tool = platform::startWatched({"/bin/sh", "-c", c.script, "sh", folder.path()});
        ASSERT_TRUE(tool);
        ASSERT_TRUE(endsWithin(*tool, 10));
        // Ended means the whole group has: the child's work is done by then.
        EXPECT_TRUE(std::filesystem::exists(folder.path() + "/done"));
        EXPECT_EQ(tool->exitCode(), c.exitCode);
    }
}
