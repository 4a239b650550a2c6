#pragma once
// Reports from other threads, handed to the UI thread in their place in the main loop's order.
// A report may join the batch still waiting for the UI thread, but only when nothing was posted
// behind that batch, so a flood never floods the main loop and nothing overtakes a click or a
// message that was posted before it.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>

#include "platform/MainLoop.h"

namespace tallowick {

// A report (`Incoming`) may be lighter than a batch: it is turned into one only when it starts
// a new batch, so that a report joining a waiting batch costs no allocation of its own.
template <class Batch, class Incoming = Batch> class ReportRun {
public:
    using Merge = std::function<void(Batch& waiting, Incoming&& incoming)>;
    using Deliver = std::function<void(Batch&)>;
    using Make = std::function<Batch(Incoming&& incoming)>;

    // `merge` folds a report into the waiting batch (under the run's lock); `deliver` applies a
    // batch on the UI thread; `make` turns a report into a new batch (by default the report is
    // the batch). All may run after the owner is gone: they must not refer to it.
    ReportRun(platform::MainLoop& loop, Merge merge, Deliver deliver, Make make = nullptr)
        : m_loop(loop), m_shared(std::make_shared<Shared>(std::move(merge), std::move(deliver),
                                                          std::move(make))) {}

    // Callable from any thread.
    void post(Incoming incoming) {
        std::lock_guard lock(m_shared->mutex);
        if (m_shared->waiting && m_shared->place == m_loop.lastPosted()) {
            m_shared->merge(*m_shared->waiting, std::move(incoming));
            return;
        }
        auto batch = std::make_shared<Batch>(makeBatch(std::move(incoming)));
        m_shared->waiting = batch;
        m_shared->place = m_loop.post([shared = m_shared, batch] {
            Batch taken;
            {
                std::lock_guard taking(shared->mutex);
                if (shared->waiting == batch)
                    shared->waiting.reset();
                taken = std::move(*batch);
            }
            shared->deliver(taken);
        });
    }

private:
    Batch makeBatch(Incoming&& incoming) {
        if constexpr (std::is_same_v<Batch, Incoming>) {
            if (!m_shared->make)
                return std::move(incoming);
        }
        return m_shared->make(std::move(incoming));
    }

    struct Shared {
        Shared(Merge m, Deliver d, Make k)
            : merge(std::move(m)), deliver(std::move(d)), make(std::move(k)) {}
        std::mutex mutex;
        std::shared_ptr<Batch> waiting; // null once its task has taken it
        std::uint64_t place = 0;        // the waiting batch's place in the main loop's order
        const Merge merge;
        const Deliver deliver;
        const Make make;
    };

    platform::MainLoop& m_loop;
    std::shared_ptr<Shared> m_shared;
};

} // namespace tallowick
