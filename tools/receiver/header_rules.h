// The header fields a sender must fill in, checked on every inbound frame:
//
// | Field    | Cast link                              | Control channel (content, view)     |
// |----------|----------------------------------------|-------------------------------------|
// | type     | HELLO, START, then media, PING, PONG,  | HELLO, START, then the mode's       |
// |          | STOP                                   | messages, PING, PONG, STOP          |
// | flags    | 1 or 0 on VIDEO_FRAME, 2 on the        | 4 on the last CONTENT_CHUNK, else 0 |
// |          | configs, else 0                        |                                     |
// | stream   | one value for the whole connection     | the content id on content messages, |
// |          |                                        | else 0                              |
// | sequence | 0 on HELLO, then +1 per frame          | 0 first, +1 per frame, wraps at 2^31|
// | pts      | 0 on HELLO, START, STOP and configs;   | the sender's clock: never goes back |
// |          | the clock on PING and PONG (never back)|                                     |
//
// Media timestamps, payloads and the order of content chunks are checked by the
// sessions, which know the payloads.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/frame_header.h"

namespace nimbrel::receiver {

enum class ChannelKind { kCast, kControl };

// What the session has agreed so far; decides which types may arrive.
enum class SessionPhase { kAwaitHello, kAwaitStart, kCast, kContent, kScreenView };

class HeaderRules {
  public:
    explicit HeaderRules(ChannelKind kind) : kind_(kind) {}

    // Every rule the header breaks, as texts; empty when it is fine.
    std::vector<std::string> Check(const protocol::FrameHeader& header, SessionPhase phase);

  private:
    ChannelKind kind_;
    std::int64_t expected_sequence_ = 0;
    bool have_stream_ = false;
    std::int32_t stream_ = 0;
    std::int64_t last_clock_pts_us_ = -1;
};

// "VIDEO_FRAME (11)" style name of a type number, for events and texts.
std::string TypeName(std::uint16_t type);

}  // namespace nimbrel::receiver
