#pragma once
// A whole cycle on the real Qt windows under a virtual X server: the server, the program on
// it, and the places of the controls it drew (TALLOWICK_GEOMETRY), so that a test can wait
// until a window is on screen before it acts on it.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "CycleFixture.h"

namespace tallowick::test {

struct Rect {
    long x = 0, y = 0, w = 0, h = 0;
};

class VirtualDisplayFixture : public CycleFixture {
protected:
    void SetUp() override;
    void TearDown() override;

    // Starts tallowick on the virtual display, with no scripted user, in the language.
    void launch(const std::string& language = "en",
                const std::map<std::string, std::string>& extraEnv = {});
    // The places the program wrote for a control, the newest last.
    std::vector<Rect> places(const std::string& name) const;
    // Waits until a window has been drawn once more than before, on screen.
    bool shown(const std::string& window);
    // Runs xdotool with the arguments on the display; gives its exit code.
    int xdotool(const std::vector<std::string>& args);

    std::string display;
    std::string socket;
    std::string geometryPath;
    std::unique_ptr<BackgroundProgram> xvfb;

private:
    std::map<std::string, std::size_t> m_shown;
};

} // namespace tallowick::test
