#pragma once

#include <cstdint>

namespace nimbrel {

// The user's choices, kept in "legacy-preferences.txt" in the data folder as
// one line of six decimal integers separated by spaces and ended by CR LF:
// quality, audio, touch control, reconnect, autostart, language.
struct Preferences {
    uint8_t quality = 1;  // 0 Smooth, 1 Balanced, 2 Ultra
    bool audio = true;
    bool touch_control = true;
    bool reconnect = true;
    bool autostart = false;  // mirrors the autostart entry this program wrote
    int32_t language = 0;    // 0 System, 1 Simplified Chinese, 2 English

    bool operator==(const Preferences&) const = default;
};

inline constexpr const char* kPreferencesFileName = "legacy-preferences.txt";

// Reads the preferences file leniently: a missing or unreadable file (or
// anything but a regular file), or one
// whose first two values do not read, gives the defaults; later values that do
// not read keep their defaults; quality and language out of 0..2 become 1 and 0.
Preferences LoadPreferences();

// Replaces the preferences file. The line is written to a temporary file that
// is renamed over the old one, so a crash never leaves an empty file. False
// when that failed: the old file stays.
[[nodiscard]] bool SavePreferences(const Preferences& preferences);

}  // namespace nimbrel
