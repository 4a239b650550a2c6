#pragma once
// Follows the dashboard package's installer while it runs. Its result arrives as a message; an
// installer that ends without sending one (it crashed or was killed) would otherwise leave the
// update window waiting for ever, its button disabled. What must be held while the installer
// runs (the lock against sleep and shutdown) is held by the watch until it has seen the end.

#include <cstdint>
#include <functional>
#include <memory>

#include "platform/Authorization.h"
#include "platform/MainLoop.h"
#include "platform/SleepInhibitor.h"

namespace tallowick {

class EngineWatch {
public:
    // How the installer ended: its exit code, and the authorization's status when the right
    // was refused at its start (0 otherwise).
    using Ended = std::function<void(int exitCode, std::int32_t authorizationStatus)>;

    // Looks at the installer every `interval` seconds on the main loop. `ended` is called once,
    // one look after the installer was first seen to have ended, so that a result it sent just
    // before it ended is handled before. `held` is released then, or when the watch goes.
    EngineWatch(platform::MainLoop& loop, std::unique_ptr<platform::ToolProcess> process,
                Ended ended, std::unique_ptr<platform::SleepLock> held = nullptr,
                double interval = 1.0);
    ~EngineWatch();
    EngineWatch(const EngineWatch&) = delete;
    EngineWatch& operator=(const EngineWatch&) = delete;

private:
    void look();

    std::unique_ptr<platform::ToolProcess> m_process;
    Ended m_ended;
    std::unique_ptr<platform::SleepLock> m_held;
    bool m_seenEnded = false;
    std::shared_ptr<platform::Timer> m_timer;
};

} // namespace tallowick
