#pragma once
// Services of the test rigs that answer from fixed values: the running applications, the
// user's languages, and a beep that is only counted.

#include <string>
#include <vector>

#include "platform/Sound.h"
#include "platform/UserDefaults.h"
#include "platform/Workspace.h"

namespace tallowick::test {

// The running applications, by bundle identifier.
class StaticWorkspace : public platform::Workspace {
public:
    std::vector<std::string> bundleIdentifiers;
    std::vector<plist::Dictionary> launchedApplications() const override {
        std::vector<plist::Dictionary> apps;
        for (const auto& id : bundleIdentifiers)
            apps.push_back(plist::Dictionary{{"NSApplicationBundleIdentifier", id}});
        return apps;
    }
};

class StaticUserDefaults : public platform::UserDefaults {
public:
    std::vector<std::string> languages;
    std::vector<std::string> appleLanguages() const override { return languages; }
};

class CountingSound : public platform::Sound {
public:
    void beep() override { ++beeps; }
    int beeps = 0;
};

} // namespace tallowick::test
