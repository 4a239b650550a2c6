// The real program, started as a user would, driven through tallowick-send.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "BuildPaths.h"
#include "ControllerFixture.h"
#include "ProgramRunner.h"
#include "ReadFile.h"

using namespace tallowick::test;

namespace {

// Gives the position of the first line exactly equal to `line`, or -1 when there is none. Because
// -1 is smaller than any found position, a missing line passes an "earlier than" check, so callers
// that compare positions first check that the line is there at all.
std::ptrdiff_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    auto it = std::find(lines.begin(), lines.end(), line);
    return it == lines.end() ? -1 : it - lines.begin();
}

// Runs the program with arguments; gives its exit code and what it wrote on one stream.
int runWithArguments(const std::vector<std::string>& args, bool standardError,
                     const std::string& root, std::string& written) {
    // The shell is replaced by the program through exec, so the exit code is tallowick's own. "sh"
    // becomes $0 and the program with its arguments becomes "$@". In the standard-error form, 2>&1
    // first points standard error at the captured output and only then sends standard output to
    // /dev/null, so only standard error is captured.
    std::vector<std::string> argv{
        "/bin/sh", "-c", standardError ? "exec \"$@\" 2>&1 >/dev/null" : "exec \"$@\" 2>/dev/null",
        "sh", binDir() + "/tallowick"};
    argv.insert(argv.end(), args.begin(), args.end());
    // TALLOWICK_ROOT points the program at the sandbox root, so any runtime folder it would make
    // lands under that root, where the test looks for it.
    return runProgram(argv, {{"TALLOWICK_ROOT", root}}, 10, &written);
}

} // namespace

TEST(Program, TheVersionAndAnyRefusedArgumentEndTheProgramBeforeItStarts) {
    struct Case {
        std::vector<std::string> args;
        int exitCode;
        bool standardError;
        std::string written;
    };
    // "-style fusion" is taken with its value, so only "extra" is refused. Every refusal exits
    // with 2 and writes one line on standard error; --version alone exits with 0 on standard
    // output.
    const Case cases[] = {
        {{"--version"}, 0, false, "tallowick " TALLOWICK_VERSION "\n"},
        {{"--verbose"},
         2,
         true,
         "tallowick: unknown option \"--verbose\" (see tallowick --help)\n"},
        {{"update"}, 2, true, "tallowick: unknown argument \"update\" (see tallowick --help)\n"},
        {{"-style", "fusion", "extra"},
         2,
         true,
         "tallowick: unknown argument \"extra\" (see tallowick --help)\n"},
        {{"--version", "--help"}, 2, true, "tallowick: --help and --version are given alone\n"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh root, so a runtime folder left by one case cannot hide or fake
        // the result of another.
        TempRoot root;
        std::string written;
        EXPECT_EQ(runWithArguments(c.args, c.standardError, root.path(), written), c.exitCode)
            << c.args[0];
        EXPECT_EQ(written, c.written) << c.args[0];
        // Nothing was started: no runtime folder, no socket.
        EXPECT_FALSE(std::filesystem::exists(root.path() + "/tmp/tallowick")) << c.args[0];
    }
}

TEST(Program, TheHelpNamesEverySettingTheReadmeDocuments) {
    TempRoot root;
    std::string help;
    ASSERT_EQ(runWithArguments({"--help"}, false, root.path(), help), 0);
    EXPECT_TRUE(help.starts_with("Usage: tallowick [--help | --version]\n")) << help;

    // The variables of the README's section on running the program.
    const std::string all = readFile(std::string(build::sourceTree) + "/README.md");
    // The section runs from its heading to the next "## " heading. When there is no next heading,
    // find gives npos and substr takes the rest of the file.
    const std::size_t begin = all.find("\n## Running tallowick");
    ASSERT_NE(begin, std::string::npos);
    const std::string section = all.substr(begin, all.find("\n## ", begin + 1) - begin);
    std::set<std::string> settings;
    // The set keeps each variable name once, however often the section repeats it.
    const std::regex variable("TALLOWICK_[A-Z_]+");
    for (auto it = std::sregex_iterator(section.begin(), section.end(), variable);
         it != std::sregex_iterator(); ++it)
        settings.insert(it->str());
    // At least six names are required, so a section that failed to parse cannot pass the loop
    // below with nothing to check.
    EXPECT_GE(settings.size(), 6U);
    for (const auto& setting : settings)
        EXPECT_NE(help.find("  " + setting + "="), std::string::npos) << setting;
}

TEST(Program, InitMessageIsLoggedBeforeTheHandlersOwnLine) {
    TempRoot root;
    ProgramRunner program(root.path());
    ASSERT_TRUE(program.start());
    // Every run's log begins with the program's version.
    ASSERT_TRUE(program.waitForLog("^Tallowick version " TALLOWICK_VERSION "$"));
    // The version line must be the very first log line, not merely present somewhere.
    EXPECT_EQ(program.logLines().front(), "Tallowick version " TALLOWICK_VERSION);
    EXPECT_EQ(program.send({"CMD_ID:int=1"}), 0);
    ASSERT_TRUE(program.waitForLog("^Init Command$"));
    const auto log = program.logLines();
    // This check proves the line exists, since a missing one would give -1 and pass the ordering
    // check below.
    EXPECT_GE(indexOf(log, "quorlan:Deal the Init message"), 0);
    EXPECT_LT(indexOf(log, "quorlan:Deal the Init message"), indexOf(log, "Init Command"));
    EXPECT_EQ(program.stop(), 0);
}

TEST(Program, ManualUpdateRequestShowsTheWaitWindowWithItsButtonDisabled) {
    TempRoot root;
    ProgramRunner program(root.path());
    ASSERT_TRUE(program.start());
    EXPECT_EQ(program.send({"CMD_ID:int=2", "UPDATE_MODE:int=1", "OS=Linux", "DEVICE_TYPE=QV230",
                            "UI_VERSION=1.0", "FW_VERSION=2.0", "UNSIGNED_ID=7", "CLIENT_GROUP=g",
                            "LANGUAGE=en", "EXTERN_PARA=x"}),
              0);
    ASSERT_TRUE(program.waitForTrace("^m_WaitWnd front$"));
    const auto trace = program.traceLines();
    const auto front = indexOf(trace, "m_WaitWnd front");
    // rfind with position 0 is a prefix test, so it finds the first trace line for the button that
    // shows it disabled.
    auto disabled = std::find_if(trace.begin(), trace.end(), [](const std::string& l) {
        return l.rfind("m_WaitOKBtn ", 0) == 0 && l.find("enabled=0") != std::string::npos;
    });
    ASSERT_NE(disabled, trace.end());
    // The button must be disabled before the window comes to the front, not after.
    EXPECT_LT(disabled - trace.begin(), front);
    EXPECT_TRUE(program.waitForLog("^Update Command$"));
    EXPECT_EQ(program.stop(), 0);
}

TEST(Program, RefusesARootThatWouldBreakShellCommands) {
    TempRoot root;
    const std::string unsafe = root.path() + "/with blank";
    std::filesystem::create_directories(unsafe);
    std::string output;
    // A blank in the root path makes the program refuse to start, with exit code 2, before
    // anything runs.
    EXPECT_EQ(runProgram({binDir() + "/tallowick"}, {{"TALLOWICK_ROOT", unsafe}}, 10, &output), 2);
    EXPECT_NE(output.find("refusing to start"), std::string::npos) << output;
}

TEST(Program, DoesNotStartWithoutTheAgentLibrary) {
    TempRoot root;
    // A copy of the program with no library folder beside it.
    std::filesystem::create_directories(root.path() + "/bin");
    const std::string copy = root.path() + "/bin/tallowick";
    std::filesystem::copy_file(binDir() + "/tallowick", copy);
    std::string output;
    // An empty LD_LIBRARY_PATH together with a copy that has no library folder beside it leaves
    // the dynamic loader unable to find libAgent.so. The loader then exits with 127 and names the
    // library.
    const int code =
        runProgram({copy}, {{"TALLOWICK_ROOT", root.path()}, {"LD_LIBRARY_PATH", ""}}, 10, &output);
    EXPECT_EQ(code, 127);
    EXPECT_NE(output.find("libAgent.so"), std::string::npos) << output;
}

TEST(Program, SendToolFailsWhenNothingListens) {
    TempRoot root;
    std::string output;
    EXPECT_EQ(runProgram({binDir() + "/tallowick-send", "CMD_ID:int=1"},
                         {{"TALLOWICK_ROOT", root.path()}}, 10, &output),
              1);
    EXPECT_NE(output.find("cannot connect"), std::string::npos) << output;
    // A parameter whose value is not an integer makes the send tool exit with 2, which is distinct
    // from the 1 it gives when it cannot connect.
    EXPECT_EQ(runProgram({binDir() + "/tallowick-send", "CMD_ID:int=x"},
                         {{"TALLOWICK_ROOT", root.path()}}),
              2);
}

TEST(Program, AScriptedUserStepThatFailsEndsTheProgramLoudly) {
    struct Case {
        const char* script;
        const char* reason;
    };
    const Case cases[] = {
        {"wait ^m_NeverShown front$ 0.3\n", "gave up waiting for \"^m_NeverShown front$\""},
        {"click m_NoSuchBtn\n", "there is no button m_NoSuchBtn"},
        {"# a comment\n\ndance\n", "line 3: unknown step \"dance\""},
    };
    for (const auto& c : cases) {
        TempRoot root;
        const std::string script = root.path() + "/pilot.txt";
        std::ofstream(script) << c.script;
        ProgramRunner program(root.path());
        program.start({{"TALLOWICK_PILOT", script}});
        // A failed scripted step ends the program with exit code 3. Its reason appears somewhere
        // in the log, not on a fixed line.
        EXPECT_EQ(program.waitForExit(10), 3) << c.script;
        const auto log = program.logLines();
        EXPECT_TRUE(std::any_of(log.begin(), log.end(), [&](const std::string& line) {
            return line.find(c.reason) != std::string::npos;
        })) << c.script;
    }
}
