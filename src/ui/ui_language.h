#pragma once

#include <cstdint>
#include <string_view>

#include "ui/ui_strings.h"

namespace nimbrel {

// The user's message locale: the first of LC_ALL, LC_MESSAGES and LANG that
// is set and not empty; empty when none is.
std::string_view SystemMessageLocale();

// True for a Chinese locale name such as "zh_CN.UTF-8", "zh_TW.UTF-8" or "zh".
bool LocaleIsChinese(std::string_view locale);

// The language for a language preference: 1 Simplified Chinese, 2 English,
// anything else follows `system_locale` (Chinese for every Chinese locale,
// Traditional included, English for all others).
UiLanguage ChooseUiLanguage(int32_t preference, std::string_view system_locale);

// ChooseUiLanguage with the user's locale, stored in UiLanguageIsEnglish.
// Returns the language chosen.
UiLanguage ApplyUiLanguagePreference(int32_t preference);

}  // namespace nimbrel
