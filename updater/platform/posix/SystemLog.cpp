/*
 * Writes timestamped log lines to standard error and, when /dev/log is a socket, to syslog,
 * through a sink that makeSystemLogSink hands out as a LogSink. The sink opens syslog under the
 * program name when built and closes it when destroyed. One mutex serialises log and puts output,
 * so lines written from different threads do not interleave.
 */
#include "platform/posix/SystemLog.h"

#include <cstdio>
#include <ctime>
#include <mutex>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <syslog.h>
#include <unistd.h>

namespace tallowick::platform {

std::string logTimestamp() {
    struct timeval tv {};
    ::gettimeofday(&tv, nullptr);
    struct tm local {};
    ::localtime_r(&tv.tv_sec, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &local);
    char withMillis[64];
    // Microseconds divided by 1000 give zero-padded milliseconds, e.g. 731250 becomes ".731".
    std::snprintf(withMillis, sizeof withMillis, "%s.%03ld", stamp,
                  static_cast<long>(tv.tv_usec / 1000));
    return withMillis;
}

namespace {

class SystemLogSink : public LogSink {
public:
    explicit SystemLogSink(std::string programName)
        : m_program(std::move(programName)), m_systemLog(systemLogListens()) {
        if (m_systemLog)
            ::openlog(m_program.c_str(), LOG_PID, LOG_USER);
    }
    ~SystemLogSink() override {
        if (m_systemLog)
            ::closelog();
    }

    void logLine(std::string_view message) override {
        const std::string stamp = logTimestamp();
        // The kernel thread ID, printed in hex beside the process ID, tells threads apart; it and
        // the stamp are taken before locking.
        const long tid = ::syscall(SYS_gettid);
        std::lock_guard lock(m_mutex);
        std::fprintf(stderr, "%s %s[%d:%lx] %.*s\n", stamp.c_str(), m_program.c_str(), ::getpid(),
                     tid, static_cast<int>(message.size()), message.data());
        std::fflush(stderr);
        if (m_systemLog)
            ::syslog(LOG_NOTICE, "%.*s", static_cast<int>(message.size()), message.data());
    }

    void putsLine(std::string_view text) override {
        std::lock_guard lock(m_mutex);
        // Text for standard output carries no stamp or program name, only a newline.
        std::fwrite(text.data(), 1, text.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    }

private:
    // Without a system log socket, syslog() would try to connect again for every line; the
    // lines still go to standard error.
    static bool systemLogListens() {
        struct stat st {};
        return ::stat("/dev/log", &st) == 0 && S_ISSOCK(st.st_mode);
    }

    std::string m_program;
    bool m_systemLog;
    std::mutex m_mutex;
};

} // namespace

std::shared_ptr<LogSink> makeSystemLogSink(std::string programName) {
    return std::make_shared<SystemLogSink>(std::move(programName));
}

} // namespace tallowick::platform
