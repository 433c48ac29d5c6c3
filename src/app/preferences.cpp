#include "app/preferences.h"

#include <sstream>
#include <string>

#include "base/atomic_file.h"
#include "base/data_file.h"
#include "base/data_folder.h"

namespace nimbrel {
namespace {

bool InRange0To2(int32_t value) {
    return static_cast<uint32_t>(value) <= 2;
}

}  // namespace

Preferences LoadPreferences() {
    Preferences prefs;
    std::istringstream in(ReadRegularFile(DataFilePath(kPreferencesFileName)).value_or(""));
    int32_t quality = 0;
    int32_t audio = 0;
    if (!(in >> quality) || !(in >> audio)) {
        return prefs;
    }
    prefs.quality = InRange0To2(quality) ? static_cast<uint8_t>(quality) : 1;
    prefs.audio = audio != 0;

    // Each later field keeps its default from the first value that fails to
    // read onward; a failed read leaves the stream failed for all later ones.
    for (bool* flag : {&prefs.touch_control, &prefs.reconnect, &prefs.autostart}) {
        int32_t value = 0;
        if (in >> value) {
            *flag = value != 0;
        }
    }
    int32_t language = 0;
    if (in >> language && InRange0To2(language)) {
        prefs.language = language;
    }
    return prefs;
}

bool SavePreferences(const Preferences& preferences) {
    const std::string line =
        std::to_string(preferences.quality) + ' ' + (preferences.audio ? '1' : '0') + ' ' +
        (preferences.touch_control ? '1' : '0') + ' ' + (preferences.reconnect ? '1' : '0') + ' ' +
        (preferences.autostart ? '1' : '0') + ' ' + std::to_string(preferences.language) + "\r\n";
    return WriteFileAtomically(DataFilePath(kPreferencesFileName), line);
}

}  // namespace nimbrel
