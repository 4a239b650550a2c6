/*
 * Looks at the condition on the calling thread, sleeping `poll` between looks, until it holds or
 * the steady-clock deadline has passed.
 */
#include "Eventually.h"

#include <thread>

namespace tallowick::test {

bool eventually(const std::function<bool()>& condition, std::chrono::milliseconds deadline,
                std::chrono::milliseconds poll) {
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= end)
            return false;
        std::this_thread::sleep_for(poll);
    }
    return true;
}

} // namespace tallowick::test
