#pragma once
// The simulated modem, kept as three small files in a folder under the root so that every
// peer (and a test or a shell) can see and change it:
//   <root>/var/tallowick/modem/model     the model name, e.g. "QV210"
//   <root>/var/tallowick/modem/version   its firmware version
//   <root>/var/tallowick/modem/plugged   "yes" while it is plugged in (anything else: not)

#include <string>

namespace tallowick::peers {

// TALLOWICK_ROOT, or "/" when it is unset or empty.
std::string rootFromEnvironment();

struct ModemState {
    std::string model;
    std::string version;
    bool plugged = false;
};

class SimulatedModem {
public:
    static constexpr const char* kFolder = "/var/tallowick/modem";

    explicit SimulatedModem(const std::string& root);

    const std::string& folder() const { return m_folder; }
    // Missing files read as empty texts and an unplugged modem.
    ModemState read() const;
    bool plugged() const;
    // Each file is replaced whole (written beside it, then renamed over it).
    bool plugIn(const std::string& model, const std::string& version) const;
    bool pullOut() const;
    bool setVersion(const std::string& version) const;

private:
    bool writeFile(const char* name, const std::string& contents) const;
    std::string m_folder;
};

} // namespace tallowick::peers
