#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "net/link_target.h"
#include "sender/display_info.h"

namespace nimbrel {

// Searching and Connecting are busy states, Casting a running cast, Error a
// failure to be shown prominently.
enum class StatusKind : std::int32_t {
    kIdle = 0,
    kSearching = 1,
    kReady = 2,
    kConnecting = 3,
    kCasting = 4,
    kError = 5,
};

// The cast snapshot the UI renders; copied out whole.
struct SenderStatus {
    StatusKind kind = StatusKind::kIdle;
    std::string text = "Ready to scan";
    bool reconnecting = false;  // a reconnection episode is under way
    std::vector<LinkTarget> receivers;
    std::vector<DisplayInfo> displays;
};

}  // namespace nimbrel
