#pragma once

#include <atomic>
#include <string_view>

namespace nimbrel {

// Every user-visible text that differs between Simplified Chinese and English
// is one entry of a fixed table of kUiStringCount pairs, addressed by number.
inline constexpr int kUiStringCount = 122;

// Column selector for every lookup: false means Simplified Chinese. Set at
// start and whenever the language preference changes (see ui_language.h).
extern std::atomic<bool> UiLanguageIsEnglish;

enum class UiLanguage { kChinese, kEnglish };

struct UiStringPair {
    std::string_view chinese;
    std::string_view english;
};

// Entry `entry` in the current language. Throws std::out_of_range for a
// number outside 0..kUiStringCount-1.
std::string_view UiString(int entry);

// Entry `entry` in `language`; same range rule.
std::string_view UiString(int entry, UiLanguage language);

// Both columns of entry `entry`; same range rule.
const UiStringPair& UiStringEntry(int entry);

}  // namespace nimbrel
