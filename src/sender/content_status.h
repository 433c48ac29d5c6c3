#pragma once

#include <cstdint>
#include <string>

#include "protocol/content_messages.h"

namespace nimbrel {

enum class ContentState : std::int32_t {
    kIdle = 0,
    kConnecting = 1,
    kPreparing = 2,
    kSending = 3,
    kDone = 4,
    kFailed = 5,
};

// The content snapshot the UI renders; copied out whole.
struct ContentStatus {
    ContentState state = ContentState::kIdle;
    std::int32_t percent = 0;  // 0..100
    // -1: none; else the receiver's result code, or 2 (kind not accepted) or 5
    // (file too large) set locally.
    std::int32_t code = -1;
    protocol::ContentKind kind = protocol::ContentKind::kPhoto;
    std::string receiver_name;
    std::string file_name;
    std::string message;
};

}  // namespace nimbrel
