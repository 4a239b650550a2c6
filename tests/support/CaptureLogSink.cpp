/*
 * Records every line a sink receives in two lists, log lines and puts lines, both guarded by one
 * mutex, so writers on any thread and the test's readers do not race; readers get copies of the
 * lists.
 */
#include "CaptureLogSink.h"

#include <algorithm>

namespace tallowick::test {

void CaptureLogSink::logLine(std::string_view message) {
    std::lock_guard lock(m_mutex);
    m_lines.emplace_back(message);
}

void CaptureLogSink::putsLine(std::string_view text) {
    std::lock_guard lock(m_mutex);
    m_puts.emplace_back(text);
}

std::vector<std::string> CaptureLogSink::lines() const {
    std::lock_guard lock(m_mutex);
    return m_lines;
}

std::vector<std::string> CaptureLogSink::putsLines() const {
    std::lock_guard lock(m_mutex);
    return m_puts;
}

bool CaptureLogSink::contains(std::string_view message) const {
    return count(message) > 0;
}

std::size_t CaptureLogSink::count(std::string_view message) const {
    std::lock_guard lock(m_mutex);
    // Matches whole lines exactly, not substrings; contains() is count() > 0.
    return static_cast<std::size_t>(std::count(m_lines.begin(), m_lines.end(), message));
}

void CaptureLogSink::clear() {
    std::lock_guard lock(m_mutex);
    m_lines.clear();
    m_puts.clear();
}

} // namespace tallowick::test
