#include "VirtualDisplayFixture.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tallowick::test {

void VirtualDisplayFixture::SetUp() {
    for (int n = 90 + static_cast<int>(::getpid() % 100); n < 400; ++n)
        if (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) &&
            !std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock")) {
            display = ":" + std::to_string(n);
            socket = "/tmp/.X11-unix/X" + std::to_string(n);
            break;
        }
    ASSERT_FALSE(display.empty());
    xvfb = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{XVFB_PROGRAM, display, "-screen", "0", "1280x1024x24", "-nolisten",
                                 "tcp"},
        std::map<std::string, std::string>{});
    ASSERT_TRUE(waitUntil([&] { return std::filesystem::exists(socket); }, 10))
        << "the X server did not start";
    geometryPath = root.path() + ".geometry";
}

void VirtualDisplayFixture::TearDown() {
    CycleFixture::TearDown();
    std::filesystem::remove(geometryPath);
}

void VirtualDisplayFixture::launch(const std::string& language,
                                   const std::map<std::string, std::string>& extraEnv) {
    std::map<std::string, std::string> env{{"TALLOWICK_UI", "qt"},
                                           {"QT_QPA_PLATFORM", "xcb"},
                                           {"DISPLAY", display},
                                           {"TALLOWICK_GEOMETRY", geometryPath},
                                           {"LANGUAGE", language}};
    for (const auto& [name, value] : extraEnv)
        env[name] = value;
    ASSERT_TRUE(program.start(env));
}

bool VirtualDisplayFixture::waitUntil(const std::function<bool()>& done, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(static_cast<long>(seconds * 1000));
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

std::vector<Rect> VirtualDisplayFixture::places(const std::string& name) const {
    std::vector<Rect> found;
    std::ifstream in(geometryPath);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string n;
        Rect r;
        if (fields >> n >> r.x >> r.y >> r.w >> r.h && n == name)
            found.push_back(r);
    }
    return found;
}

bool VirtualDisplayFixture::shown(const std::string& window) {
    const std::size_t want = ++m_shown[window];
    return trace("^" + window + " (front|sheet begin)") &&
           waitUntil([&] { return places(window).size() >= want; }, 20);
}

int VirtualDisplayFixture::xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{XDOTOOL_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, {{"DISPLAY", display}});
}

} // namespace tallowick::test
