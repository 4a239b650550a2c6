#pragma once
// The main loops' clock: seconds on a monotonic clock that keeps counting while the machine
// sleeps, so that elapsed times read after a suspend are the real ones.

#include <ctime>

namespace tallowick::platform {

inline double loopClockSeconds() {
    timespec ts{};
    ::clock_gettime(CLOCK_BOOTTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace tallowick::platform
