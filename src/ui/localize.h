#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ui/ui_strings.h"

namespace nimbrel {

// Replaces the first "{0}" of the template `text` with `first` and its first
// "{1}" with `second`. Placeholders inside the arguments are not expanded;
// absent placeholders leave the text unchanged.
std::string FormatTemplate(std::string_view text, std::string_view first,
                           std::string_view second = {});

// The status line to show for a controller status text. The controller writes
// English; the reconnecting, gave-up and ended-on-the-receiver lines become
// table texts, every other text is shown as it is.
std::string LocalizeStatus(std::string_view status_text, UiLanguage language);
std::string LocalizeStatus(std::string_view status_text);

// The content-transfer fields the content line is built from, as the
// controller's content snapshot holds them.
struct ContentStatusFields {
    int32_t state = 0;  // Idle 0, Connecting 1, Preparing 2, Sending 3, Done 4, Failed 5
    int32_t percent = 0;
    int32_t code = -1;  // receiver result code; -1 none
    uint8_t kind = 1;   // 1 photo, 5 document
    std::string_view receiver_name;
    std::string_view file_name;
    std::string_view message;
};

// The content line to show; empty when there is nothing to show.
std::string ContentStatusText(const ContentStatusFields& status, UiLanguage language);
std::string ContentStatusText(const ContentStatusFields& status);

}  // namespace nimbrel
