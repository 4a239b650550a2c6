// The stand-in port I/O library dunLib.dylib: a serial port with the simulated modem behind it
// (peers/modem). The modem's state is read again on every call, so a modem pulled out while the
// port is open (`dashboard unplug`, a test, a fault switch) makes the next call fail and closes
// the port. The commands it answers are listed in PortIO.h.
//
// A variant built with WITHOUT_<symbol> lacks that one function.

#include <algorithm>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>

#include "FirmwareImage.h"
#include "PortIO.h"
#include "SimulatedModem.h"

#define DUNLIB_EXPORT extern "C" __attribute__((visibility("default")))

using namespace tallowick::peers;

namespace {

// A command line longer than this is thrown away unanswered but for one "ERROR". (Unused in
// the variant without SendData.)
[[maybe_unused]] constexpr std::size_t kMaxLine = std::size_t{64} * 1024;

struct Port {
    std::mutex mutex;
    bool open = false;
    std::string received; // bytes of a command not yet ended by "\r"
    std::string replies;  // the modem's answers not yet read
    bool imageStarted = false;
    long long imageExpected = 0;
    long long imageReceived = 0;

    void reset() {
        open = false;
        received.clear();
        replies.clear();
        imageStarted = false;
    }
};

Port& port() {
    static Port p;
    return p;
}

SimulatedModem modem() {
    return SimulatedModem(rootFromEnvironment());
}

// True while the port is open and its modem plugged in; a modem that went away closes it.
bool usable(Port& p) {
    if (!p.open)
        return false;
    if (!modem().plugged()) {
        p.reset();
        return false;
    }
    return true;
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// The bytes of an "AT^DATA=" argument, or -1 when it is not an even run of hex digits.
long long hexLength(std::string_view hex) {
    if (hex.size() % 2 != 0)
        return -1;
    if (!std::all_of(hex.begin(), hex.end(), [](char c) { return hexDigit(c) >= 0; }))
        return -1;
    return static_cast<long long>(hex.size() / 2);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

// The modem's answer to one command line, without its final "OK" or "ERROR". (Unused in the
// variant without SendData.)
[[maybe_unused]] bool answer(Port& p, std::string_view command, std::string& lines) {
    if (command == "AT")
        return true;
    if (command == "ATI") {
        const ModemState s = modem().read();
        lines = "MODEL: " + s.model + "\r\nREVISION: " + s.version + "\r\n";
        return true;
    }
    if (startsWith(command, "AT^BEGIN=")) {
        const std::string_view size = command.substr(9);
        long long n = 0;
        for (const char c : size) {
            if (c < '0' || c > '9' || n > (1LL << 40))
                return false;
            n = n * 10 + (c - '0');
        }
        if (size.empty())
            return false;
        p.imageStarted = true;
        p.imageExpected = n;
        p.imageReceived = 0;
        return true;
    }
    if (startsWith(command, "AT^DATA=")) {
        const long long n = hexLength(command.substr(8));
        if (!p.imageStarted || n < 0 || p.imageReceived + n > p.imageExpected)
            return false;
        p.imageReceived += n;
        return true;
    }
    if (startsWith(command, "AT^COMMIT=")) {
        const std::string version(command.substr(10));
        const bool whole = p.imageStarted && p.imageReceived == p.imageExpected;
        p.imageStarted = false;
        return whole && isFirmwareName(version) && modem().setVersion(version);
    }
    return false;
}

} // namespace

#ifndef WITHOUT_Open
DUNLIB_EXPORT int Open() {
    Port& p = port();
    const std::lock_guard lock(p.mutex);
    p.reset();
    if (!modem().plugged())
        return 0;
    p.open = true;
    return 1;
}
#endif

#ifndef WITHOUT_Close
DUNLIB_EXPORT int Close() {
    Port& p = port();
    const std::lock_guard lock(p.mutex);
    p.reset();
    return 1;
}
#endif

#ifndef WITHOUT_IsOpen
DUNLIB_EXPORT int IsOpen() {
    Port& p = port();
    const std::lock_guard lock(p.mutex);
    return usable(p) ? 1 : 0;
}
#endif

#ifndef WITHOUT_SendData
DUNLIB_EXPORT int SendData(const void* data, int length) {
    Port& p = port();
    const std::lock_guard lock(p.mutex);
    if (!usable(p) || length < 0 || (length > 0 && !data))
        return -1;
    const auto* bytes = static_cast<const char*>(data);
    for (int i = 0; i < length; ++i) {
        const char c = bytes[i];
        if (c == '\n')
            continue;
        if (c != '\r') {
            if (p.received.size() < kMaxLine)
                p.received.push_back(c);
            else if (p.received.size() == kMaxLine)
                p.received.push_back('\0'); // marks the line as too long
            continue;
        }
        std::string lines;
        const bool ok = p.received.size() <= kMaxLine && answer(p, p.received, lines);
        p.replies += lines + (ok ? "OK\r\n" : "ERROR\r\n");
        p.received.clear();
    }
    return length;
}
#endif

#ifndef WITHOUT_ReadData
DUNLIB_EXPORT int ReadData(void* buffer, int capacity) {
    Port& p = port();
    const std::lock_guard lock(p.mutex);
    if (!usable(p) || capacity < 0 || (capacity > 0 && !buffer))
        return -1;
    const std::size_t n = std::min(p.replies.size(), static_cast<std::size_t>(capacity));
    if (n > 0)
        std::memcpy(buffer, p.replies.data(), n);
    p.replies.erase(0, n);
    return static_cast<int>(n);
}
#endif

#ifndef WITHOUT_ReadDataWaiting
DUNLIB_EXPORT int ReadDataWaiting() {
    Port& p = port();
    const std::lock_guard lock(p.mutex);
    if (!usable(p))
        return -1;
    return static_cast<int>(std::min<std::size_t>(p.replies.size(), 1 << 30));
}
#endif

// The exported functions have the types the platform libraries call them through.
#include <type_traits>
#ifndef WITHOUT_Open
static_assert(std::is_same_v<decltype(&Open), PortOpenFunction>);
#endif
#ifndef WITHOUT_SendData
static_assert(std::is_same_v<decltype(&SendData), PortSendDataFunction>);
#endif
#ifndef WITHOUT_ReadData
static_assert(std::is_same_v<decltype(&ReadData), PortReadDataFunction>);
#endif
