/*
 * Looks up localised texts by key in the shipped `.strings` files under the build's resources, and
 * builds regular expressions for matching control trace lines. A missing file, a failed parse or
 * an unknown key gives back the key itself. `en` parses the English table once and keeps it, while
 * `text` rereads its file on every call.
 */
#include "Texts.h"

#include "BuildPaths.h"
#include "ReadFile.h"
#include "localisation/StringsFile.h"
#include "platform/layer/Trace.h"

namespace tallowick::test {

namespace {

LanguageTable readLanguage(const std::string& language) {
    return parseStringsFile(
               readFile(std::string(build::resources) + "/lang/" + language + ".strings"))
        .value_or(LanguageTable{});
}

} // namespace

std::string text(const std::string& language, const std::string& key) {
    const LanguageTable table = readLanguage(language);
    const auto it = table.find(key);
    return it == table.end() ? key : it->second;
}

std::string en(const std::string& key) {
    static const LanguageTable table = readLanguage("en");
    const auto it = table.find(key);
    return it == table.end() ? key : it->second;
}

std::string literal(const std::string& text) {
    std::string out;
    for (char c : text) {
        // Each character of this set gets a backslash, so `1.0 (x)` becomes `1\.0 \(x\)`.
        if (std::string("\\^$.|?*+()[]{}").find(c) != std::string::npos)
            out += '\\';
        out += c;
    }
    return out;
}

std::string shows(const std::string& field, const std::string& text) {
    return "^" + field + " text=" + literal(platform::Trace::quote(text)) + "$";
}

} // namespace tallowick::test
