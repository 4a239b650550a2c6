/*
 * Starts a private Xvfb on a free display and accepts it only when the lock file names the server
 * this fixture launched and a client can query it. The program is then launched on that display
 * and writes each control's place to a geometry file. places reads that file, shown waits on it,
 * and xdotool acts on the same display.
 */
#include "VirtualDisplayFixture.h"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "BuildPaths.h"

namespace tallowick::test {

// A display number nobody uses, served by an X server of this test: the lock file names our
// server, so that a server of another test that took the same number at the same time (and
// ends with that test) is never used.
void VirtualDisplayFixture::SetUp() {
    // The pid written in the display's lock file, or 0 when the file is missing or holds no
    // number.
    const auto serverOf = [](int n) {
        std::ifstream lock("/tmp/.X" + std::to_string(n) + "-lock");
        long pid = 0;
        return lock >> pid ? pid : 0L;
    };
    // The search starts at a number spread by the process id, so parallel tests rarely collide;
    // pid 12345 gives 45, so the search starts at display 135. It stops at 399 or at the first
    // display accepted.
    for (int n = 90 + static_cast<int>(::getpid() % 100); n < 400 && display.empty(); ++n) {
        // A socket or lock file means another server holds the number or is taking it.
        if (std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) ||
            std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock"))
            continue;
        auto server = std::make_unique<BackgroundProgram>(
            std::vector<std::string>{build::xvfbProgram, ":" + std::to_string(n), "-screen", "0",
                                     "1280x1024x24", "-nolisten", "tcp"},
            std::map<std::string, std::string>{});
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(n);
        // Ours, and answering: a client is served only once the server has started up.
        const std::string name = ":" + std::to_string(n);
        // Up to 10 for the socket and lock, then a pid check, then up to 10 for a query to
        // succeed. On any failure the server is dropped at the end of the iteration and the next
        // number is tried.
        if (eventually([&] { return std::filesystem::exists(path) && serverOf(n) != 0; }, 10) &&
            serverOf(n) == server->pid() &&
            eventually(
                [&] {
                    return runProgram({build::xdotoolProgram, "getdisplaygeometry"},
                                      {{"DISPLAY", name}}, 5) == 0;
                },
                10)) {
            display = ":" + std::to_string(n);
            socket = path;
            xvfb = std::move(server);
        }
    }
    ASSERT_FALSE(display.empty()) << "no X server could be started";
    geometryPath = root.path() + ".geometry";
}

void VirtualDisplayFixture::TearDown() {
    // The base class ends first, and only then is the geometry file removed.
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
    // Extra variables override the defaults above, DISPLAY included.
    for (const auto& [name, value] : extraEnv)
        env[name] = value;
    ASSERT_TRUE(program.start(env));
}

std::vector<Rect> VirtualDisplayFixture::places(const std::string& name) const {
    std::vector<Rect> found;
    std::ifstream in(geometryPath);
    for (std::string line; std::getline(in, line);) {
        std::istringstream fields(line);
        std::string n;
        Rect r;
        // A line without five fields, or naming another control, is skipped; matches stay in file
        // order.
        if (fields >> n >> r.x >> r.y >> r.w >> r.h && n == name)
            found.push_back(r);
    }
    return found;
}

bool VirtualDisplayFixture::shown(const std::string& window) {
    // The count rises before the wait, so the second call for a window needs two drawn places; the
    // trace must show it brought to the front or begun as a sheet.
    const std::size_t want = ++m_shown[window];
    return trace("^" + window + " (front|sheet begin)") &&
           eventually([&] { return places(window).size() >= want; }, 20);
}

int VirtualDisplayFixture::xdotool(const std::vector<std::string>& args) {
    std::vector<std::string> argv{build::xdotoolProgram};
    argv.insert(argv.end(), args.begin(), args.end());
    return runProgram(argv, {{"DISPLAY", display}});
}

} // namespace tallowick::test
