// The installed program: `cmake --install` lays it out with its resources, and it finds them.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "BuildPaths.h"
#include "ControllerFixture.h"
#include "ProgramRunner.h"
#include "ReadFile.h"
#include "platform/SystemPaths.h"

using namespace tallowick::test;

// Installs the build tree into a temporary prefix with cmake, checks that each listed binary,
// resource, desktop file, icon and library is there, then runs the installed program in a sandbox
// root in French. Before starting it, the installed French caption is rewritten so the wait
// window's title shows which copy of the strings was read. The sandbox gets the installed
// configuration file, and the program must stop with exit code 0.
TEST(Install, TheInstalledProgramFindsItsResourcesAndLabelsItsWindows) {
    TempRoot prefix;
    std::string output;
    // cmake's messages go into output, which is printed if the install fails.
    ASSERT_EQ(runProgram({"/usr/bin/env", "cmake", "--install", build::buildTree, "--prefix",
                          prefix.path()},
                         {}, 120, &output),
              0)
        << output;
    for (const char* file :
         {"bin/tallowick", "bin/tallowick-send", "share/tallowick/Tallowick.ui",
          "share/tallowick/UpdateCfg.plist", "share/tallowick/lang/en.strings",
          "share/applications/org.tallowick.Tallowick.desktop",
          "share/metainfo/org.tallowick.Tallowick.metainfo.xml",
          "share/icons/hicolor/scalable/apps/tallowick.svg",
          "share/icons/hicolor/48x48/apps/tallowick.png", "lib/tallowick/libAgent.so"})
        EXPECT_TRUE(std::filesystem::exists(prefix.path() + "/" + file)) << file;

    // The installed resources come first, not the source tree's: the installed French caption
    // is marked to tell them apart.
    const std::string french = prefix.path() + "/share/tallowick/lang/fr.strings";
    std::string text = readFile(french);
    const std::string caption = "\"Mise à jour Tallowick\"";
    // Without this check, replacing at npos would throw instead of failing the test.
    ASSERT_NE(text.find(caption), std::string::npos);
    text.replace(text.find(caption), caption.size(), "\"Installed Tallowick\"");
    std::ofstream(french, std::ios::trunc) << text;

    TempRoot root;
    std::filesystem::create_directories(root.path() + tallowick::kConfigFolder);
    std::filesystem::copy_file(prefix.path() + "/share/tallowick/UpdateCfg.plist",
                               root.path() + tallowick::kConfigPath);
    ProgramRunner program(root.path());
    ASSERT_TRUE(program.start({{"LANGUAGE", "fr"}, {"TALLOWICK_RESOURCES", ""}},
                              prefix.path() + "/bin/tallowick"));
    // Only the rewritten caption proves the installed strings were read, since the source tree
    // keeps the original one.
    EXPECT_TRUE(program.waitForTrace("^m_WaitWnd title=\"Installed Tallowick\"$"));
    EXPECT_EQ(program.stop(), 0);
}
