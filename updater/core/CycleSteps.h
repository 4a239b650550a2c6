#pragma once
// The update cycle's background steps. A step takes a ticket on the UI thread when it begins;
// the ticket answers, on any thread, whether the cycle that began the step is still the current
// one. Ending or leaving the cycle withdraws every ticket given so far, so that work still
// running for it commits nothing and its continuation does nothing.
//
// A committing step (starting the installer, handing over the administrator right) runs under
// the tickets' lock: withdrawing waits for a commit in progress (a program start, never a
// password dialog), and no commit begins after it.

#include <cstdint>
#include <memory>
#include <mutex>

namespace tallowick {

class CycleSteps {
    struct Shared {
        mutable std::mutex mutex;
        std::uint64_t generation = 0;
    };

public:
    class Ticket {
    public:
        // True while the cycle that gave the ticket is the current one; any thread.
        bool current() const {
            std::lock_guard lock(m_shared->mutex);
            return m_generation == m_shared->generation;
        }
        // Runs `step` only while the ticket is current, holding withdrawal off meanwhile;
        // answers whether it ran.
        template <class Step> bool commit(Step&& step) const {
            std::lock_guard lock(m_shared->mutex);
            if (m_generation != m_shared->generation)
                return false;
            step();
            return true;
        }

    private:
        friend class CycleSteps;
        Ticket(std::shared_ptr<const Shared> shared, std::uint64_t generation)
            : m_shared(std::move(shared)), m_generation(generation) {}
        std::shared_ptr<const Shared> m_shared;
        std::uint64_t m_generation;
    };

    // A ticket for a step that begins now (UI thread).
    Ticket take() const {
        std::lock_guard lock(m_shared->mutex);
        return Ticket(m_shared, m_shared->generation);
    }
    // Every ticket given so far stops being current (UI thread); waits for a commit in
    // progress to end.
    void withdraw() {
        std::lock_guard lock(m_shared->mutex);
        ++m_shared->generation;
    }

private:
    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace tallowick
