#include "platform/qt/QtMainLoop.h"

#include <chrono>
#include <cmath>

#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include "platform/LoopClock.h"

namespace tallowick::platform {

class QtMainLoop::QtTimer : public Timer, public std::enable_shared_from_this<QtTimer> {
public:
    QtTimer(QtMainLoop& loop, double interval, bool repeats, TimerAction action)
        : m_loop(loop), m_interval(interval), m_repeats(repeats), m_action(std::move(action)),
          m_timer(new QTimer(&loop.m_receiver)) {
        m_timer->setTimerType(Qt::PreciseTimer);
        m_timer->setSingleShot(!repeats);
        const auto ms = std::llround(interval * 1000);
        m_timer->setInterval(std::chrono::milliseconds(ms));
    }
    ~QtTimer() override {
        // The QTimer may be in the middle of sending its timeout: it goes once that is over.
        if (m_timer) {
            m_timer->stop();
            m_timer->disconnect();
            m_timer->deleteLater();
        }
    }
    void start() {
        std::weak_ptr<QtTimer> self = shared_from_this();
        QObject::connect(m_timer, &QTimer::timeout, [self] {
            if (auto timer = self.lock())
                timer->fire();
        });
        m_timer->start();
    }
    void invalidate() override {
        if (!m_valid)
            return;
        m_valid = false;
        m_action = nullptr; // drop what the action holds, as NSTimer releases its target
        if (m_timer)
            m_timer->stop();
        m_loop.m_timers.erase(this);
    }
    bool isValid() const override { return m_valid; }
    double interval() const override { return m_interval; }
    bool repeats() const override { return m_repeats; }

private:
    void fire() {
        if (!m_valid)
            return;
        auto keep = shared_from_this(); // the action may invalidate and release this timer
        TimerAction action = m_action;
        if (!m_repeats)
            invalidate();
        if (action)
            action(*this);
    }

    QtMainLoop& m_loop;
    double m_interval;
    bool m_repeats;
    TimerAction m_action;
    bool m_valid = true;
    QPointer<QTimer> m_timer;
};

QtMainLoop::QtMainLoop() : m_start(loopClockSeconds()), m_uiThread(std::this_thread::get_id()) {}

QtMainLoop::~QtMainLoop() {
    // Timers still scheduled end with the loop; their QTimers go with the receiver.
    auto timers = std::move(m_timers);
    for (auto& [raw, timer] : timers)
        timer->invalidate();
}

std::uint64_t QtMainLoop::post(Task task) {
    std::uint64_t place = 0;
    bool needWake = false;
    {
        std::lock_guard lock(m_mutex);
        m_tasks.push_back(std::move(task));
        place = ++m_posted;
        needWake = !m_drainQueued;
        m_drainQueued = true;
    }
    if (needWake)
        wake();
    return place;
}

std::uint64_t QtMainLoop::lastPosted() const {
    std::lock_guard lock(m_mutex);
    return m_posted;
}

void QtMainLoop::wake() {
    QMetaObject::invokeMethod(
        &m_receiver, [this] { drain(); }, Qt::QueuedConnection);
}

// Runs the tasks queued when it began; tasks posted meanwhile wait for the next round, so that
// timers and input are served between rounds however fast tasks come in.
void QtMainLoop::drain() {
    std::size_t queued = 0;
    {
        std::lock_guard lock(m_mutex);
        queued = m_tasks.size();
    }
    for (; queued > 0; --queued) {
        Task task;
        {
            std::lock_guard lock(m_mutex);
            if (m_tasks.empty())
                break;
            task = std::move(m_tasks.front());
            m_tasks.pop_front();
        }
        task();
    }
    {
        std::lock_guard lock(m_mutex);
        if (m_tasks.empty()) {
            m_drainQueued = false;
            return;
        }
    }
    wake();
}

std::shared_ptr<Timer> QtMainLoop::scheduleTimer(double seconds, bool repeats, TimerAction action) {
    // NSTimer takes a non-positive interval as 0.1 ms.
    const double interval = seconds > 0 ? seconds : 0.0001;
    auto timer = std::make_shared<QtTimer>(*this, interval, repeats, std::move(action));
    m_timers.emplace(timer.get(), timer);
    timer->start();
    return timer;
}

double QtMainLoop::now() const {
    return loopClockSeconds() - m_start;
}

bool QtMainLoop::isUIThread() const {
    return std::this_thread::get_id() == m_uiThread;
}

void QtMainLoop::run() {
    if (m_quit.load())
        return;
    QEventLoop loop;
    m_running = &loop;
    if (!m_quit.load())
        loop.exec();
    m_running = nullptr;
}

void QtMainLoop::quit() {
    m_quit = true;
    QMetaObject::invokeMethod(
        &m_receiver,
        [this] {
            if (m_running)
                m_running->exit();
        },
        Qt::QueuedConnection);
}

} // namespace tallowick::platform
