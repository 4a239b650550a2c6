#include "platform/posix/LogindSleepInhibitor.h"

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

namespace tallowick::platform {

namespace {

// The lock is the file descriptor logind handed out: closing it releases the lock.
class InhibitorFd : public SleepLock {
public:
    explicit InhibitorFd(int fd) : m_fd(fd) {}
    ~InhibitorFd() override { ::close(m_fd); }
    InhibitorFd(const InhibitorFd&) = delete;
    InhibitorFd& operator=(const InhibitorFd&) = delete;

private:
    int m_fd;
};

std::string errnoText(int negativeErrno) {
    return std::strerror(-negativeErrno);
}

// The answer to the one Inhibit call: the lock's descriptor, or why there is none.
struct Answer {
    bool arrived = false;
    int fd = -1;
    std::string error;
};

int takeAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto& answer = *static_cast<Answer*>(userdata);
    answer.arrived = true;
    if (const sd_bus_error* failed = sd_bus_message_get_error(reply)) {
        answer.error = std::string("logind answered ") +
                       (failed->name ? failed->name : "an error") +
                       (failed->message ? std::string(": ") + failed->message : std::string());
        return 0;
    }
    int fd = -1;
    const int r = sd_bus_message_read(reply, "h", &fd);
    if (r < 0) {
        answer.error = "logind's answer holds no lock: " + errnoText(r);
        return 0;
    }
    // The message owns the descriptor it carries; ours must not reach the programs we start.
    answer.fd = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    if (answer.fd < 0)
        answer.error = std::string("cannot keep the lock's descriptor: ") + std::strerror(errno);
    return 0;
}

using Clock = std::chrono::steady_clock;

std::uint64_t microsecondsUntil(Clock::time_point deadline) {
    const auto left =
        std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<std::uint64_t>(left.count()) : 0;
}

} // namespace

std::unique_ptr<SleepLock> LogindSleepInhibitor::inhibit(const std::string& why,
                                                         std::string& error) {
    const Clock::time_point deadline = Clock::now() + m_timeout;
    sd_bus* bus = nullptr;
    int r = sd_bus_open_system(&bus);
    if (r < 0) {
        error = "no system bus: " + errnoText(r);
        return nullptr;
    }
    // The whole exchange, connecting included, is bounded by our own deadline: a bus that
    // accepts the connection and never answers does not hold the caller up.
    sd_bus_set_method_call_timeout(
        bus, static_cast<std::uint64_t>(std::chrono::microseconds(m_timeout).count()));
    Answer answer;
    sd_bus_slot* slot = nullptr;
    r = sd_bus_call_method_async(bus, &slot, "org.freedesktop.login1", "/org/freedesktop/login1",
                                 "org.freedesktop.login1.Manager", "Inhibit", takeAnswer, &answer,
                                 "ssss", kInhibitWhat, m_who.c_str(), why.c_str(), "block");
    if (r < 0)
        answer.error = "cannot call logind: " + errnoText(r);
    while (r >= 0 && !answer.arrived) {
        r = sd_bus_process(bus, nullptr);
        if (r < 0) {
            answer.error = "the system bus failed: " + errnoText(r);
            break;
        }
        if (r > 0)
            continue;
        const std::uint64_t left = microsecondsUntil(deadline);
        if (left == 0) {
            answer.error =
                "no answer from logind within " + std::to_string(m_timeout.count()) + " ms";
            break;
        }
        r = sd_bus_wait(bus, left);
        if (r < 0)
            answer.error = "the system bus failed: " + errnoText(r);
    }
    sd_bus_slot_unref(slot);
    sd_bus_close_unref(bus);
    if (answer.fd < 0) {
        error = answer.error.empty() ? "no lock" : answer.error;
        return nullptr;
    }
    return std::make_unique<InhibitorFd>(answer.fd);
}

} // namespace tallowick::platform
