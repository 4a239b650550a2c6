/*
 * Builds a list of preferred language codes from the POSIX locale environment. Each entry of the
 * colon-separated LANGUAGE list comes first. Then comes the first non-empty one of LC_ALL,
 * LC_MESSAGES and LANG. Each locale is cut to a language code by languageOfLocale, and duplicates
 * and unusable locales are dropped. When nothing is left, the list is "en".
 */
#include "platform/UserDefaults.h"

#include <cstdlib>

namespace tallowick::platform {

std::string EnvironmentUserDefaults::languageOfLocale(std::string_view locale) {
    // "fr_FR.UTF-8@euro" -> language "fr", region "FR"
    const std::size_t cut = locale.find_first_of(".@");
    std::string_view name = locale.substr(0, cut);
    // C and POSIX name no language, so they give the empty string, which the caller skips.
    if (name.empty() || name == "C" || name == "POSIX")
        return {};
    const std::size_t sep = name.find_first_of("_-");
    std::string language(name.substr(0, sep));
    // With no separator, "de" gives language "de" and an empty region.
    const std::string region(sep == std::string_view::npos ? "" : name.substr(sep + 1));
    // Chinese is named by its script, as the system's language list does.
    if (language == "zh")
        return (region == "TW" || region == "HK" || region == "MO") ? "zh-Hant" : "zh-Hans";
    return language;
}

std::vector<std::string> EnvironmentUserDefaults::appleLanguages() const {
    std::vector<std::string> languages;
    auto add = [&](std::string_view locale) {
        const std::string language = languageOfLocale(locale);
        if (language.empty())
            return;
        for (const auto& l : languages)
            if (l == language)
                return;
        languages.push_back(language);
    };
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const std::size_t colon = rest.find(':');
            add(rest.substr(0, colon));
            if (colon == std::string_view::npos)
                break;
            rest.remove_prefix(colon + 1);
        }
    }
    // Only the first variable that is set counts: with LC_ALL=fr_FR and LANG=de_DE, only fr is
    // added, after LANGUAGE's entries.
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        if (const char* value = std::getenv(var); value && *value) {
            add(value);
            break;
        }
    }
    if (languages.empty())
        languages.push_back("en");
    return languages;
}

} // namespace tallowick::platform
