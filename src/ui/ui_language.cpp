/*
 * Picks Chinese or English from an explicit preference or, failing that, from the locale
 * environment variables, and stores the choice in the flag that UiString lookups read.
 */
#include "ui/ui_language.h"

#include <cstdlib>

namespace nimbrel {

std::string_view SystemMessageLocale() {
    for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && value[0] != '\0') {
            return value;
        }
    }
    return {};
}

bool LocaleIsChinese(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    if (!locale.starts_with("zh")) {
        return false;
    }
    // The size test comes first because "zh" has no third character to read. "zh_CN" passes on its
    // underscore, while a longer code such as "zha" is rejected.
    return locale.size() == 2 || locale[2] == '_' || locale[2] == '.' || locale[2] == '@';
}

UiLanguage ChooseUiLanguage(int32_t preference, std::string_view system_locale) {
    if (preference == 1) {
        return UiLanguage::kChinese;
    }
    if (preference == 2) {
        return UiLanguage::kEnglish;
    }
    return LocaleIsChinese(system_locale) ? UiLanguage::kChinese : UiLanguage::kEnglish;
}

UiLanguage ApplyUiLanguagePreference(int32_t preference) {
    const UiLanguage language = ChooseUiLanguage(preference, SystemMessageLocale());
    UiLanguageIsEnglish = language == UiLanguage::kEnglish;
    return language;
}

}  // namespace nimbrel
