/*
 * Formats printf-style messages into a string and hands each line to the sink unchanged.
 */
#include "platform/Log.h"

#include <cstdarg>
#include <cstdio>

namespace tallowick::platform {

void Log::NSLog(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    // Measures on a copy, because the first vsnprintf uses up its va_list. The second call is
    // given size plus one so that it has room for its terminator. A negative n, meaning a format
    // error, logs an empty line.
    const int n = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(n > 0 ? static_cast<std::size_t>(n) : 0, '\0');
    if (n > 0)
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    va_end(args);
    m_sink->logLine(text);
}

void Log::line(std::string_view message) {
    m_sink->logLine(message);
}

void Log::puts(std::string_view text) {
    m_sink->putsLine(text);
}

} // namespace tallowick::platform
