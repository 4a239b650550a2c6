/*
 * Builds a Faults record first from environment variables and then from the faults file under the
 * root. Both sources go through the same apply(), so a line in the file overwrites the value the
 * environment set. Each name maps to one field with an allowed range. An unknown name, or a value
 * that is malformed or out of range, is printed to stderr and leaves the field as it was.
 */
#include "Faults.h"

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include "SimulatedModem.h"

namespace tallowick::peers {

namespace {

// The whole text must be a decimal integer within [low, high]. "12x", "", " 5", and "300" for
// 0..255 all give nullopt, and a number that overflows int fails in from_chars.
std::optional<int> integer(const std::string& text, int low, int high) {
    int n = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || n < low ||
        n > high)
        return std::nullopt;
    return n;
}

// Strips spaces, tabs and carriage returns from both ends; a line made only of these becomes "".
std::string trimmed(const std::string& text) {
    const auto first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return {};
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// Sets one switch; false when the name is unknown or the value does not fit it.
bool apply(Faults& f, const std::string& name, const std::string& value) {
    // Switches that are unset until given are found by name in this table, each with its own
    // range.
    struct Slot {
        const char* name;
        std::optional<int>* target;
        int low, high;
    };
    const Slot optionals[] = {
        {"FLASH_INITIALIZE_RESULT", &f.initializeResult, 0, 255},
        {"FLASH_REGISTER_RESULT", &f.registerResult, 0, 255},
        {"FLASH_CHECK_PLATFORM_RESULT", &f.checkPlatformResult, 0, 255},
        {"FLASH_DOWNLOAD_RESULT", &f.downloadResult, 0, 255},
        {"FLASH_FAIL_AT_STAGE", &f.failAtStage, -1000000, 1000000},
        {"FLASH_UNPLUG_AT_STAGE", &f.unplugAtStage, -1000000, 1000000},
    };
    for (const Slot& s : optionals)
        if (name == s.name) {
            const auto n = integer(value, s.low, s.high);
            if (n)
                *s.target = n;
            // A rejected value leaves the earlier setting, which may have come from the
            // environment.
            return n.has_value();
        }
    const auto set = [&value](int& target, int low, int high) {
        const auto n = integer(value, low, high);
        if (n)
            target = *n;
        return n.has_value();
    };
    if (name == "FLASH_FAIL_WITH")
        return set(f.failWith, -1000000, 1000000);
    if (name == "FLASH_STAGE_DELAY_MS")
        return set(f.stageDelayMs, 0, 600000);
    if (name == "FLASH_REPORTS_PER_STAGE")
        return set(f.reportsPerStage, 1, 10000000);
    // Accepts only 0 or 1.
    const auto flag = [&set](bool& target) {
        int on = 0;
        const bool ok = set(on, 0, 1);
        if (ok)
            target = on == 1;
        return ok;
    };
    if (name == "FLASH_TWO_THREADS")
        return flag(f.twoThreads);
    if (name == "FLASH_REPORT_AFTER_RESULT")
        return set(f.reportsAfterResult, 0, 100000);
    if (name == "FLASH_NEVER_RETURN")
        return flag(f.neverReturn);
    return false;
}

void complain(const std::string& where, const std::string& name, const std::string& value) {
    std::fprintf(stderr, "flash faults: %s: ignoring %s=%s\n", where.c_str(), name.c_str(),
                 value.c_str());
}

} // namespace

Faults readFaults() {
    Faults f;
    for (const char* name :
         {"FLASH_INITIALIZE_RESULT", "FLASH_REGISTER_RESULT", "FLASH_CHECK_PLATFORM_RESULT",
          "FLASH_DOWNLOAD_RESULT", "FLASH_FAIL_AT_STAGE", "FLASH_FAIL_WITH",
          "FLASH_UNPLUG_AT_STAGE", "FLASH_STAGE_DELAY_MS", "FLASH_REPORTS_PER_STAGE",
          "FLASH_TWO_THREADS", "FLASH_REPORT_AFTER_RESULT", "FLASH_NEVER_RETURN"})
        if (const char* value = std::getenv(name); value && !apply(f, name, value))
            complain("environment", name, value);

    // Trailing slashes are stripped so that a root of "/r/" joins kFaultsFile without a double
    // slash. With an empty root, the path is kFaultsFile itself. A missing file makes getline fail
    // at once, so nothing is read from it.
    std::string root = rootFromEnvironment();
    while (!root.empty() && root.back() == '/')
        root.pop_back();
    const std::string path = root + kFaultsFile;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        line = trimmed(line);
        if (line.empty() || line[0] == '#')
            continue;
        // A line without '=' takes the whole line as the name with an empty value, which every
        // switch rejects. Names and values are trimmed, so "A = 1" works.
        const auto eq = line.find('=');
        const std::string name = trimmed(line.substr(0, eq));
        const std::string value = eq == std::string::npos ? "" : trimmed(line.substr(eq + 1));
        if (!apply(f, name, value))
            complain(path, name, value);
    }
    return f;
}

} // namespace tallowick::peers
