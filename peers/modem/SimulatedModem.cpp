/*
 * Keeps the simulated modem's state as one-line files in a folder under a root. The constructor
 * fixes that folder; read and plugged load the first line of each file. plugIn, pullOut and
 * setVersion all go through writeFile, which writes a temporary file beside the target and renames
 * it over the target, so a reader sees either the old or the new text.
 */
#include "SimulatedModem.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tallowick::peers {

namespace {

std::string readText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return {};
    std::string text;
    // Only the first line is kept, which drops the '\n' writeFile adds: "yes\n" reads back as
    // "yes".
    std::getline(in, text);
    return text;
}

} // namespace

std::string rootFromEnvironment() {
    const char* root = std::getenv("TALLOWICK_ROOT");
    return root && *root ? root : "/";
}

SimulatedModem::SimulatedModem(const std::string& root) {
    std::string base = root;
    // Trailing slashes go first, so a root of "/" yields "/var/tallowick/modem" rather than
    // "//var/tallowick/modem".
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    m_folder = base + kFolder;
}

ModemState SimulatedModem::read() const {
    ModemState s;
    s.model = readText(m_folder + "/model");
    s.version = readText(m_folder + "/version");
    s.plugged = plugged();
    return s;
}

bool SimulatedModem::plugged() const {
    return readText(m_folder + "/plugged") == "yes";
}

bool SimulatedModem::plugIn(const std::string& model, const std::string& version) const {
    // The state goes last, so a reader never sees a plugged modem with the old identity.
    return writeFile("model", model) && writeFile("version", version) &&
           writeFile("plugged", "yes");
}

bool SimulatedModem::pullOut() const {
    return writeFile("plugged", "no");
}

bool SimulatedModem::setVersion(const std::string& version) const {
    return writeFile("version", version);
}

bool SimulatedModem::writeFile(const char* name, const std::string& contents) const {
    std::error_code ec;
    // The error is ignored here; a missing folder shows up when the temporary file cannot be
    // written.
    std::filesystem::create_directories(m_folder, ec);
    const std::string target = m_folder + "/" + name;
    static std::atomic<unsigned> serial{0};
    // The pid and a per-process counter keep temporaries of concurrent writers, in other processes
    // or threads, from sharing a name.
    const std::string temporary =
        target + ".new" + std::to_string(::getpid()) + "-" + std::to_string(serial++);
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!(out << contents << '\n') || !out.flush())
            return false;
    }
    std::filesystem::rename(temporary, target, ec);
    if (ec) {
        std::filesystem::remove(temporary, ec);
        return false;
    }
    return true;
}

} // namespace tallowick::peers
