#pragma once
// The sleep inhibitor of the test rigs: hands out locks (or refuses, as a machine without
// logind does) and records each lock taken and released, from any thread.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/SleepInhibitor.h"

namespace tallowick::test {

class RecordingSleepInhibitor : public platform::SleepInhibitor {
public:
    // Empty: locks are handed out; otherwise every request is refused with this reason.
    std::string refusal;
    // Sees each event as it is recorded, under the recorder's lock.
    void observe(std::function<void(const std::string&)> observer) {
        std::lock_guard lock(m_shared->mutex);
        m_shared->observer = std::move(observer);
    }

    std::unique_ptr<platform::SleepLock> inhibit(const std::string& why,
                                                 std::string& error) override {
        if (!refusal.empty()) {
            record("refused " + why);
            error = refusal;
            return nullptr;
        }
        record("take " + why);
        return std::make_unique<Lock>(m_shared, why);
    }

    // "take WHY", "release WHY" and "refused WHY", in their order.
    std::vector<std::string> events() const {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->events;
    }
    // The reasons of the locks held now.
    std::vector<std::string> held() const {
        std::lock_guard lock(m_shared->mutex);
        return m_shared->held;
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        std::vector<std::string> events;
        std::vector<std::string> held;
        std::function<void(const std::string&)> observer;

        void add(std::string event) { // under the mutex
            events.push_back(std::move(event));
            if (observer)
                observer(events.back());
        }
    };

    class Lock : public platform::SleepLock {
    public:
        Lock(std::shared_ptr<Shared> shared, std::string why)
            : m_shared(std::move(shared)), m_why(std::move(why)) {}
        ~Lock() override {
            std::lock_guard lock(m_shared->mutex);
            std::erase(m_shared->held, m_why);
            m_shared->add("release " + m_why);
        }
        Lock(const Lock&) = delete;
        Lock& operator=(const Lock&) = delete;

    private:
        std::shared_ptr<Shared> m_shared;
        std::string m_why;
    };

    void record(std::string event) {
        std::lock_guard lock(m_shared->mutex);
        if (event.starts_with("take "))
            m_shared->held.push_back(event.substr(5));
        m_shared->add(std::move(event));
    }

    std::shared_ptr<Shared> m_shared = std::make_shared<Shared>();
};

} // namespace tallowick::test
