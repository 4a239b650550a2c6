#pragma once
// Bounded waits for something another thread or process brings about: the condition is looked
// at again every `poll` until it holds or the deadline has passed. Never a fixed sleep that
// decides a result.

#include <chrono>
#include <functional>

namespace tallowick::test {

// True as soon as `condition` holds; false when it still does not once `deadline` has passed.
// The condition is always looked at at least once.
bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                std::chrono::milliseconds poll = std::chrono::milliseconds(10));

// A deadline given in seconds, as the fixtures take them.
inline std::chrono::milliseconds fromSeconds(double seconds) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::duration<double>(seconds));
}

} // namespace tallowick::test
