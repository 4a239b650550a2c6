#pragma once
// The log sinks of the tests: one keeps every line, from any thread; one drops them all.

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Log.h"

namespace tallowick::test {

class CaptureLogSink : public platform::LogSink {
public:
    void logLine(std::string_view message) override;
    void putsLine(std::string_view text) override;
    std::vector<std::string> lines() const;
    std::vector<std::string> putsLines() const;
    bool contains(std::string_view message) const;
    std::size_t count(std::string_view message) const;
    void clear();

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_lines;
    std::vector<std::string> m_puts;
};

// For code run many times over, whose lines nobody reads (fuzz targets, benchmarks).
class DiscardLogSink : public platform::LogSink {
public:
    void logLine(std::string_view) override {}
    void putsLine(std::string_view) override {}
};

} // namespace tallowick::test
