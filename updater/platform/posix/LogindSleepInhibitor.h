#pragma once
// Sleep and shutdown held off through logind's inhibitor locks, on the system bus
// ($DBUS_SYSTEM_BUS_ADDRESS when set). Each lock is a call of its own on a connection of its
// own, so that any thread may take one and a bus that comes or goes is met as it is.

#include "platform/BackendOnly.h"

#include <chrono>
#include <string>

#include "platform/SleepInhibitor.h"

namespace tallowick::platform {

// What a lock holds off, in logind's terms.
inline constexpr const char* kInhibitWhat =
    "sleep:shutdown:handle-lid-switch:handle-suspend-key:handle-hibernate-key:handle-power-key";
// How long taking a lock may wait for the bus and logind.
inline constexpr std::chrono::milliseconds kInhibitTimeout{1500};

class LogindSleepInhibitor : public SleepInhibitor {
public:
    explicit LogindSleepInhibitor(std::string who,
                                  std::chrono::milliseconds timeout = kInhibitTimeout)
        : m_who(std::move(who)), m_timeout(timeout) {}
    std::unique_ptr<SleepLock> inhibit(const std::string& why, std::string& error) override;

private:
    std::string m_who;
    std::chrono::milliseconds m_timeout;
};

} // namespace tallowick::platform
