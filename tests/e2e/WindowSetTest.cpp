// The same scripted user on both window sets writes the same trace.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>

#include "CycleFixture.h"
#include "Eventually.h"

using namespace tallowick::test;

namespace {

class BothWindowSets : public CycleFixture {};

// The trace of one run, without the lines that differ from run to run (the socket's path, the
// clock).
std::vector<std::string> traceOf(ProgramRunner& program, const std::string& ui,
                                 const std::string& pilot) {
    if (!program.start({{"TALLOWICK_UI", ui},
                        {"QT_QPA_PLATFORM", "offscreen"},
                        {"TALLOWICK_PILOT", pilot},
                        {"LANGUAGE", "fr"}}))
        return {};
    const std::string root = program.root();
    runProgram({binDir() + "/dashboard", "update", "--mode", "1", "--device", "QV230",
                "--device-state", "true"},
               {{"TALLOWICK_ROOT", root}});
    // The module window hides twice: on Back, then on Cancel, the user's last step.
    const auto hidden = [&] {
        const auto all = program.traceLines();
        return std::count(all.begin(), all.end(), "m_ModuleSelWnd hidden");
    };
    eventually([&] { return hidden() >= 2; }, std::chrono::seconds(20));
    program.stop();
    std::vector<std::string> lines;
    const std::regex varying("^(application ready|m_ElapseTime )");
    for (const auto& line : program.traceLines())
        if (!std::regex_search(line, varying))
            lines.push_back(line);
    return lines;
}

} // namespace

TEST_F(BothWindowSets, TheSameUserGivesTheSameTrace) {
    if (const char* ui = std::getenv("TALLOWICK_UI"); !ui || std::string(ui) != "qt")
        GTEST_SKIP() << "compared once, in the Qt run of the suite";
    std::ofstream(pilotPath) << "wait ^m_UpdateInfoWnd front$\n"
                                "click m_InfoNextBtn\n"
                                "table m_PackageListView select 1\n"
                                "table m_PackageListView click 0 checkstate\n"
                                "table m_PackageListView click 5 checkstate\n"
                                "table m_PackageListView click 1 Version\n"
                                "click m_SelBackBtn\n"
                                "click m_InfoNextBtn\n"
                                "table m_PackageListView click 0 checkstate\n"
                                "click m_SelCancelBtn\n";
    // The second run gets a sandbox of its own, copied before the first run changes anything.
    TempRoot otherRoot;
    std::filesystem::copy(root.path(), otherRoot.path(),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
    ProgramRunner other(otherRoot.path());
    const auto headless = traceOf(program, "headless", pilotPath);
    const auto qt = traceOf(other, "qt", pilotPath);
    ASSERT_GT(headless.size(), 20u);
    EXPECT_EQ(headless, qt);
}
