#pragma once
// A system bus of the test's own (dbus-daemon with a configuration that allows everything) with
// logind's stand-in from python3-dbusmock on it, for as long as the object lives. Programs are
// pointed at it through DBUS_SYSTEM_BUS_ADDRESS.

#include <memory>
#include <string>
#include <vector>

#include "ProgramRunner.h"
#include "TempRoot.h"

namespace tallowick::test {

// One inhibitor lock as logind lists it.
struct Inhibitor {
    std::string what, who, why, mode;
    bool operator==(const Inhibitor&) const = default;
};

class PrivateSystemBus {
public:
    PrivateSystemBus();
    // True once the bus answers and the stand-in owns logind's name.
    bool ready() const { return m_ready; }
    const std::string& address() const { return m_address; }
    // The locks held now, as logind's ListInhibitors answers; none when the call fails.
    std::vector<Inhibitor> inhibitors() const;
    // Waits until the locks held are exactly `wanted` (bounded wait).
    bool waitFor(const std::vector<Inhibitor>& wanted, double seconds = 20) const;

private:
    TempRoot m_folder;
    std::string m_address;
    std::unique_ptr<BackgroundProgram> m_daemon;
    std::unique_ptr<BackgroundProgram> m_logind;
    bool m_ready = false;
};

} // namespace tallowick::test
