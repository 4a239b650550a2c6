#pragma once
// Holding off the system's sleep and shutdown while work runs that must not be cut short
// (writing a modem's firmware, installing the dashboard): an inhibitor lock, held as long as its
// object lives.

#include <memory>
#include <string>

namespace tallowick::platform {

// A held lock: destroying it releases it.
class SleepLock {
public:
    virtual ~SleepLock() = default;
};

class SleepInhibitor {
public:
    virtual ~SleepInhibitor() = default;
    // Takes a lock that holds off sleep, shutdown and the power, sleep and lid keys, with
    // `why` as the reason the system shows a person who tries them. None when it could not be
    // taken (no system bus, no login manager, refused), with the reason in `error`. It may
    // block for a short bounded time; any thread.
    virtual std::unique_ptr<SleepLock> inhibit(const std::string& why, std::string& error) = 0;
};

} // namespace tallowick::platform
