#include "EngineRig.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <thread>

using namespace tallowick;

namespace enginetest {

std::vector<int> Reports::states() const {
    std::vector<int> out;
    for (const auto& m : messages)
        if (m.intValue("CMD_ID") == 6 &&
            std::find(out.begin(), out.end(), m.intValue("UPDA_STATE")) == out.end())
            out.push_back(m.intValue("UPDA_STATE"));
    return out;
}

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

Outcome finish(const Child& child, double seconds) {
    Outcome r;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int status = 0;
    while (::waitpid(child.pid, &status, WNOHANG) != child.pid) {
        if (std::chrono::steady_clock::now() >= deadline) {
            ::kill(child.pid, SIGKILL);
            ::waitpid(child.pid, &status, 0);
            r.output = "(killed: did not end in time) " + readText(child.outputFile);
            return r;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(status))
        r.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        r.signal = WTERMSIG(status);
    r.output = readText(child.outputFile);
    return r;
}

void writeDashboard(const std::string& bundle, const std::string& version) {
    std::filesystem::remove_all(bundle);
    std::filesystem::create_directories(bundle + "/Contents");
    plist::Dictionary info;
    info.set("CFBundleIdentifier", "com.brenlo.USBMODEM");
    info.set("CFBundleShortVersionString", version);
    std::ofstream(bundle + "/Contents/Info.plist") << plist::toXml(info);
}

std::string versionAt(const std::string& bundle) {
    const auto value = plist::parse(readText(bundle + "/Contents/Info.plist"));
    const auto* dict = value ? value->asDictionary() : nullptr;
    return dict ? dict->stringValue("CFBundleShortVersionString") : "";
}

EngineRig::EngineRig() : server(fs, loop, channel, log) {
    channel.setEventHandler(platform::fourCharCode("GURL"), platform::fourCharCode("GURL"),
                            [this](const platform::AppleEvent& e) {
                                const auto* p =
                                    e.paramDescriptorForKeyword(platform::fourCharCode("UCMS"));
                                auto value = p ? plist::parseXml(p->data) : std::nullopt;
                                if (value && value->isDictionary())
                                    received.push_back(*value->asDictionary());
                            });
}

EngineRig::~EngineRig() {
    server.stop();
}

void EngineRig::SetUp() {
    std::string error;
    ASSERT_TRUE(server.start(error)) << error;
}

std::string EngineRig::packageFolder() const {
    return root.path() + "/System/Library/Auto_Update/download/CMUpdatePackage";
}

void EngineRig::placePackage(const std::string& folder, const std::string& version) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(ENGINE_PROGRAM, folder + "/Engine",
                               std::filesystem::copy_options::overwrite_existing);
    writeDashboard(folder + "/Dashboard.app", version);
}

Child EngineRig::startEngine(const std::vector<std::string>& environment,
                             const std::vector<std::string>& args) {
    Child c;
    c.outputFile = root.path() + "/engine-output.txt";
    std::vector<std::string> argStrings = {packageFolder() + "/Engine"};
    argStrings.insert(argStrings.end(), args.begin(), args.end());
    std::vector<std::string> env = {"TALLOWICK_ROOT=" + root.path()};
    env.insert(env.end(), environment.begin(), environment.end());
    std::vector<char*> argv, envp;
    for (auto& a : argStrings)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, c.outputFile.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    EXPECT_EQ(::posix_spawn(&c.pid, argv[0], &actions, nullptr, argv.data(), envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);
    return c;
}

Reports EngineRig::collect() {
    // Each report was taken (and posted here) before the installer went on.
    loop.runPending();
    Reports r;
    r.messages = std::move(received);
    received.clear();
    for (const auto& m : r.messages) {
        if (m.intValue("CMD_ID") == 6)
            r.fractions.push_back(m.doubleValue("UPDA_PROCESS"));
        else if (m.intValue("CMD_ID") == 7)
            r.results.push_back(m.intValue("UPDA_RESULT"));
    }
    r.resultCameLast = !r.messages.empty() && r.messages.back().intValue("CMD_ID") == 7;
    return r;
}

std::string EngineRig::journal() const {
    return readText(root.path() + "/tmp/tallowick/engine.log");
}

} // namespace enginetest
