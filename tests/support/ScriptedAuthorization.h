#pragma once
// The administrator right as a test scripts it: each call answers as set and is recorded, and
// a started tool runs until the test ends it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/Authorization.h"

namespace tallowick::test {

// A tool that ends when a test says so.
class ScriptedToolProcess : public platform::ToolProcess {
public:
    explicit ScriptedToolProcess(std::shared_ptr<std::atomic<int>> exitCode)
        : m_exitCode(std::move(exitCode)) {}
    bool hasEnded() override { return *m_exitCode >= 0; }
    int exitCode() const override { return *m_exitCode; }

private:
    std::shared_ptr<std::atomic<int>> m_exitCode;
};

// Answers as scripted and records the calls (tests).
class ScriptedAuthorization : public platform::Authorization {
public:
    std::int32_t createStatus = platform::errAuthorizationSuccess;
    std::int32_t copyStatus = platform::errAuthorizationSuccess;
    std::int32_t executeStatus = platform::errAuthorizationSuccess;
    // The exit code of the tools started so far, -1 while they run: a test ends them by
    // setting it.
    std::shared_ptr<std::atomic<int>> toolExitCode = std::make_shared<std::atomic<int>>(-1);

    std::int32_t create(std::unique_ptr<platform::AuthorizationRef>& ref) override {
        record("create");
        if (createStatus == platform::errAuthorizationSuccess)
            ref = std::make_unique<platform::AuthorizationRef>();
        return createStatus;
    }
    std::int32_t copyRights(platform::AuthorizationRef& ref, const std::string& right,
                            std::uint32_t flags) override {
        record("copyRights " + right + " flags=" + std::to_string(flags));
        if (copyStatus == platform::errAuthorizationSuccess)
            ref.rights.push_back(right);
        return copyStatus;
    }
    std::int32_t executeWithPrivileges(platform::AuthorizationRef&, const std::string& tool,
                                       const std::vector<std::string>& arguments,
                                       std::unique_ptr<platform::ToolProcess>& process) override {
        std::string call = "execute " + tool;
        for (const auto& a : arguments)
            call += " " + a;
        record(call);
        if (executeStatus == platform::errAuthorizationSuccess)
            process = std::make_unique<ScriptedToolProcess>(toolExitCode);
        return executeStatus;
    }
    void free(std::unique_ptr<platform::AuthorizationRef>) override { record("free"); }

    std::vector<std::string> calls() const {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }
    // Sees each call as it is recorded (set before the calls are made).
    std::function<void(const std::string&)> observer;

private:
    void record(std::string call) {
        std::lock_guard lock(m_mutex);
        if (observer)
            observer(call);
        m_calls.push_back(std::move(call));
    }
    mutable std::mutex m_mutex;
    std::vector<std::string> m_calls;
};

} // namespace tallowick::test
