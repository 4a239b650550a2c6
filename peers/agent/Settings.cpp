/*
 * Parses the agent's INI-style settings into a Settings value, collecting every problem instead of
 * stopping at the first. Each known key, written as "section.key" in lower case, maps to a setter
 * that parses its value and writes it into a field of the result. A setter returns false and
 * leaves its field alone when it refuses a value. Lines are read in order, and the latest section
 * header decides the prefix of the keys after it.
 */
#include "Settings.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <functional>
#include <map>

namespace tallowick::agent {

namespace {

// Also removes "\r", so files with CRLF line ends read the same as LF.
std::string_view trim(std::string_view s) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && blank(s.back()))
        s.remove_suffix(1);
    return s;
}

std::string lower(std::string_view s) {
    std::string out(s);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return out;
}

// Bounds are inclusive and the whole text must be the number: "12ms", " 12" and "+12" are refused.
std::optional<long long> parseInteger(std::string_view text, long long low, long long high) {
    long long n = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
    if (ec != std::errc() || end != text.data() + text.size() || n < low || n > high)
        return std::nullopt;
    return n;
}

// Case-insensitive: "Yes", "ON" and "1" are true; anything outside the two lists is refused.
std::optional<bool> parseBool(std::string_view text) {
    const std::string v = lower(text);
    if (v == "true" || v == "yes" || v == "on" || v == "1")
        return true;
    if (v == "false" || v == "no" || v == "off" || v == "0")
        return false;
    return std::nullopt;
}

using Setter = std::function<bool(std::string_view)>;

// Each setter keeps a reference to its field, so it must not outlive the Settings it writes to;
// the setter map ends before parseSettings returns.
Setter boolean(bool& field) {
    return [&field](std::string_view v) {
        const auto b = parseBool(v);
        if (b)
            field = *b;
        return b.has_value();
    };
}

Setter integer(int& field, long long low, long long high) {
    return [&field, low, high](std::string_view v) {
        const auto n = parseInteger(v, low, high);
        if (n)
            field = static_cast<int>(*n);
        return n.has_value();
    };
}

// An empty value switches the fault off.
Setter optionalInteger(std::optional<int>& field, long long low, long long high) {
    // An empty value resets the field; any other value must parse within the range.
    return [&field, low, high](std::string_view v) {
        if (v.empty()) {
            field.reset();
            return true;
        }
        const auto n = parseInteger(v, low, high);
        if (n)
            field = static_cast<int>(*n);
        return n.has_value();
    };
}

// Any text is accepted, including the empty string.
Setter textField(std::string& field) {
    return [&field](std::string_view v) {
        field = std::string(v);
        return true;
    };
}

// Bounds are checked as long long before the conversion to size_t, so a negative value is refused
// rather than wrapped.
Setter byteCount(std::size_t& field, long long low, long long high) {
    return [&field, low, high](std::string_view v) {
        const auto n = parseInteger(v, low, high);
        if (n)
            field = static_cast<std::size_t>(*n);
        return n.has_value();
    };
}

} // namespace

Settings parseSettings(std::string_view contents) {
    Settings s;
    // Ten minutes in milliseconds, 600000.
    constexpr long long kMaxMs = 10LL * 60 * 1000;
    constexpr long long kAnyState = 1000000;
    Faults& f = s.faults;
    // A key not in this map is reported as unknown; when a key appears twice, a later valid line
    // overrides an earlier one.
    const std::map<std::string, Setter> setters = {
        {"server.location", textField(s.location)},
        {"download.chunkbytes", byteCount(s.chunkBytes, 1, 16LL * 1024 * 1024)},
        {"log.journal", textField(s.journal)},
        {"faults.neverreport", boolean(f.neverReport)},
        {"faults.newversionbeforestates", boolean(f.newVersionBeforeStates)},
        {"faults.checkflag", optionalInteger(f.checkFlag, -kAnyState, kAnyState)},
        {"faults.checkerrmsg", textField(f.checkErrMsg)},
        {"faults.checkdelayms", integer(f.checkDelayMs, 0, kMaxMs)},
        {"faults.finalstate", optionalInteger(f.finalState, -kAnyState, kAnyState)},
        {"faults.missingdescription", boolean(f.missingDescription)},
        {"faults.faildownloadatpercent", optionalInteger(f.failDownloadAtPercent, 0, 100)},
        {"faults.slowchunkms", integer(f.slowChunkMs, 0, kMaxMs)},
        {"faults.callbackstorm", integer(f.callbackStorm, 0, 1000000)},
        {"faults.repeatdownloadfinished", integer(f.repeatDownloadFinished, 0, 1000)},
        {"faults.reportdownloadstates", boolean(f.reportDownloadStates)},
        {"faults.skippackagecheck", boolean(f.skipPackageCheck)},
    };

    std::string section;
    std::size_t lineNumber = 0;
    for (std::size_t pos = 0; pos < contents.size();) {
        ++lineNumber;
        // The last line needs no newline: find returns npos and min clamps it to the end.
        const std::size_t eol = std::min(contents.find('\n', pos), contents.size());
        const std::string_view line = trim(contents.substr(pos, eol - pos));
        pos = eol + 1;
        // Blank lines and lines starting with ";" or "#" are skipped, but they still count toward
        // the line numbers.
        if (line.empty() || line.front() == ';' || line.front() == '#')
            continue;
        const std::string where = "line " + std::to_string(lineNumber) + ": ";
        if (line.front() == '[') {
            if (line.back() != ']') {
                s.problems.push_back(where + "a section header without its closing bracket");
                // After a broken header the section is "?", so every key until the next header is
                // reported as unknown rather than landing in the previous section.
                section = "?";
            } else {
                section = lower(trim(line.substr(1, line.size() - 2)));
            }
            continue;
        }
        // Only the first "=" splits the line, so a value may itself contain "=".
        const std::size_t eq = line.find('=');
        if (eq == std::string_view::npos) {
            s.problems.push_back(where + "not a Key=Value line");
            continue;
        }
        const std::string_view key = trim(line.substr(0, eq));
        const std::string_view value = trim(line.substr(eq + 1));
        // Example: under "[Download]", "ChunkBytes = 65536" looks up "download.chunkbytes" and
        // sets chunkBytes to 65536; a key before any header looks up ".chunkbytes" and is reported
        // as unknown.
        const auto it = setters.find(section + "." + lower(key));
        if (it == setters.end())
            s.problems.push_back(where + "unknown setting [" + section + "] " + std::string(key));
        else if (!it->second(value))
            s.problems.push_back(where + "bad value \"" + std::string(value) + "\" for " +
                                 std::string(key));
    }
    return s;
}

} // namespace tallowick::agent
