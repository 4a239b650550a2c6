/*
 * Runs a private D-Bus system bus with a dbusmock logind on it, and reads back the inhibitor locks
 * that logind holds. The constructor writes an allow-all configuration, starts dbus-daemon on a
 * socket in a temporary folder, starts the mock pointed at that socket, then polls until
 * ListInhibitors answers. inhibitors and waitFor open a fresh connection per query through
 * listInhibitors, so no connection is shared between calls.
 */
#include "PrivateSystemBus.h"

#include "Eventually.h"

#include <chrono>
#include <fstream>
#include <optional>
#include <systemd/sd-bus.h>

namespace tallowick::test {

namespace {

// A system bus on which anyone may own any name and call anything.
constexpr const char* kConfiguration = R"(<!DOCTYPE busconfig PUBLIC
 "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>system</type>
  <listen>unix:path=@SOCKET@</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
)";

// ListInhibitors on the bus at `address`; none when it cannot be called.
std::optional<std::vector<Inhibitor>> listInhibitors(const std::string& address) {
    sd_bus* bus = nullptr;
    if (sd_bus_new(&bus) < 0)
        return std::nullopt;
    std::optional<std::vector<Inhibitor>> result;
    sd_bus_error error{}; // SD_BUS_ERROR_NULL, without its C99 compound literal
    sd_bus_message* reply = nullptr;
    if (sd_bus_set_address(bus, address.c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
        sd_bus_start(bus) >= 0 &&
        sd_bus_call_method(bus, "org.freedesktop.login1", "/org/freedesktop/login1",
                           "org.freedesktop.login1.Manager", "ListInhibitors", &error, &reply,
                           "") >= 0 &&
        sd_bus_message_enter_container(reply, 'a', "(ssssuu)") >= 0) {
        // Emplaced only once the reply's array is entered, so an empty lock list stays distinct
        // from a failed call.
        result.emplace();
        const char *what, *who, *why, *mode;
        std::uint32_t uid, pid;
        // uid and pid are read but dropped; Inhibitor compares only the four strings.
        while (sd_bus_message_read(reply, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0)
            result->push_back({what, who, why, mode});
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    sd_bus_flush_close_unref(bus);
    return result;
}

} // namespace

PrivateSystemBus::PrivateSystemBus() {
    const std::string socket = m_folder.path() + "/system_bus_socket";
    std::string configuration = kConfiguration;
    // 8 is the length of "@SOCKET@", which is replaced by the socket path.
    configuration.replace(configuration.find("@SOCKET@"), 8, socket);
    const std::string configFile = m_folder.path() + "/system.conf";
    std::ofstream(configFile) << configuration;
    m_address = "unix:path=" + socket;

    m_daemon = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"/usr/bin/dbus-daemon", "--nofork", "--config-file=" + configFile},
        std::map<std::string, std::string>{});
    m_logind = std::make_unique<BackgroundProgram>(
        std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template",
                                 "logind"},
        std::map<std::string, std::string>{{"DBUS_SYSTEM_BUS_ADDRESS", m_address}});
    // Ready only when the daemon listens, the mock owns logind's name and the call succeeds;
    // polled every 50 ms for up to 20 s.
    m_ready = eventually([this] { return listInhibitors(m_address).has_value(); },
                         std::chrono::seconds(20), std::chrono::milliseconds(50));
}

std::vector<Inhibitor> PrivateSystemBus::inhibitors() const {
    // A failed call reads as no locks here.
    return listInhibitors(m_address).value_or(std::vector<Inhibitor>{});
}

bool PrivateSystemBus::waitFor(const std::vector<Inhibitor>& wanted, double seconds) const {
    // A failed call gives nullopt, which never equals wanted, so a silent bus never satisfies
    // waitFor(kNone); the lists must match in order.
    return eventually([&] { return listInhibitors(m_address) == wanted; }, fromSeconds(seconds),
                      std::chrono::milliseconds(50));
}

} // namespace tallowick::test
