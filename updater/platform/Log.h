#pragma once
// The log: NSLog-style lines and puts lines, written to a sink (the system's, or a test's).

#include <memory>
#include <string>
#include <string_view>

namespace tallowick::platform {

class LogSink {
public:
    virtual ~LogSink() = default;
    virtual void logLine(std::string_view message) = 0;
    virtual void putsLine(std::string_view text) = 0;
};

class Log {
public:
    explicit Log(std::shared_ptr<LogSink> sink) : m_sink(std::move(sink)) {}

    // NSLog: a printf-style line. Safe from any thread.
    void NSLog(const char* format, ...) __attribute__((format(printf, 2, 3)));
    void line(std::string_view message);
    // puts: one line on standard output.
    void puts(std::string_view text);

private:
    std::shared_ptr<LogSink> m_sink;
};

} // namespace tallowick::platform
