/*
 * Checks each inbound header against the session phase and the kind of channel, and returns a text
 * for every broken rule. Check doesn't stop at the first fault and updates its state even then, so
 * one instance must see all frames of one connection in the order they arrive. The sequence, the
 * cast stream and the last clock pts carry over from frame to frame.
 */
#include "header_rules.h"

#include <algorithm>
#include <initializer_list>

namespace nimbrel::receiver {
namespace {

using protocol::MessageType;

bool OneOf(MessageType type, std::initializer_list<MessageType> types) {
    return std::find(types.begin(), types.end(), type) != types.end();
}

// HELLO is accepted only in the first phase and START only in the second, so a repeat of either is
// reported once the phase has moved on. PING and PONG are accepted only in the three mode phases.
bool AllowedIn(MessageType type, SessionPhase phase) {
    switch (phase) {
        case SessionPhase::kAwaitHello:
            return type == MessageType::kHello;
        case SessionPhase::kAwaitStart:
            return OneOf(type, {MessageType::kStart, MessageType::kStop});
        case SessionPhase::kCast:
            return OneOf(type, {MessageType::kVideoConfig, MessageType::kVideoFrame,
                                MessageType::kAudioConfig, MessageType::kAudioFrame,
                                MessageType::kPing, MessageType::kPong, MessageType::kStop});
        case SessionPhase::kContent:
            return OneOf(type, {MessageType::kContentOffer, MessageType::kContentChunk,
                                MessageType::kPing, MessageType::kPong, MessageType::kStop});
        case SessionPhase::kScreenView:
            return OneOf(type, {MessageType::kKeyframeRequest, MessageType::kViewKey,
                                MessageType::kViewPointer, MessageType::kViewText,
                                MessageType::kPing, MessageType::kPong, MessageType::kStop});
    }
    return false;
}

// Returns the flags this type should have. For a video frame it masks the given flags, so 0 and 1
// compare equal to themselves, while 3 is masked to 1 and then differs.
std::uint32_t ExpectedCastFlags(MessageType type, std::uint32_t flags) {
    if (type == MessageType::kVideoFrame) {
        return flags & protocol::kFlagKeyFrame;  // 0 or 1 both fine
    }
    if (type == MessageType::kVideoConfig || type == MessageType::kAudioConfig) {
        return protocol::kFlagConfig;
    }
    return 0;
}

const char* PhaseName(SessionPhase phase) {
    switch (phase) {
        case SessionPhase::kAwaitHello:
            return "before HELLO";
        case SessionPhase::kAwaitStart:
            return "before START";
        case SessionPhase::kCast:
            return "on a cast session";
        case SessionPhase::kContent:
            return "on a content session";
        case SessionPhase::kScreenView:
            return "on a screen-view session";
    }
    return "";
}

}  // namespace

std::string TypeName(std::uint16_t type) {
    static const std::pair<std::uint16_t, const char*> kNames[] = {
        {1, "HELLO"},           {2, "HELLO_ACK"},      {3, "START"},
        {4, "START_ACK"},       {10, "VIDEO_CONFIG"},  {11, "VIDEO_FRAME"},
        {20, "AUDIO_CONFIG"},   {21, "AUDIO_FRAME"},   {31, "KEYFRAME_REQUEST"},
        {32, "RECEIVER_STATE"}, {40, "PING"},          {41, "PONG"},
        {50, "STOP"},           {51, "ERROR"},         {60, "CONTENT_OFFER"},
        {61, "CONTENT_RESULT"}, {62, "CONTENT_CHUNK"}, {70, "VIEW_KEY"},
        {71, "VIEW_POINTER"},   {72, "VIEW_TEXT"},     {75, "REVERSE_INPUT"},
    };
    for (const auto& [number, name] : kNames) {
        if (number == type) {
            return std::string(name) + " (" + std::to_string(type) + ")";
        }
    }
    return "reserved type " + std::to_string(type);
}

std::vector<std::string> HeaderRules::Check(const protocol::FrameHeader& header,
                                            SessionPhase phase) {
    std::vector<std::string> broken;
    const MessageType type = header.type;
    const std::string name = TypeName(protocol::ToWire(type));
    if (!AllowedIn(type, phase)) {
        broken.push_back(name + " is not expected " + PhaseName(phase));
    }
    if (header.sequence != expected_sequence_) {
        broken.push_back(name + " has sequence " + std::to_string(header.sequence) + ", expected " +
                         std::to_string(expected_sequence_));
    }
    // Continues from the received number, not the expected one, so a gap is reported once: with 5
    // expected and 8 received, the next expected is 9. The mask wraps 2147483647 + 1 to 0, and the
    // sum is done in 64 bits so that it can't overflow.
    expected_sequence_ = (static_cast<std::int64_t>(header.sequence) + 1) & 0x7FFFFFFF;

    // Selects the frames that are compared with last_clock_pts_us_: all of them on a control
    // channel, but only PING and PONG on a cast link, where media frames carry their own
    // timestamps.
    const bool clock_pts =
        kind_ == ChannelKind::kControl || OneOf(type, {MessageType::kPing, MessageType::kPong});
    if (kind_ == ChannelKind::kCast) {
        // The first frame fixes the stream, whatever its value; the separate flag is needed
        // because 0 can be that value.
        if (!have_stream_) {
            have_stream_ = true;
            stream_ = header.stream;
        } else if (header.stream != stream_) {
            broken.push_back(name + " has stream " + std::to_string(header.stream) +
                             ", the connection uses " + std::to_string(stream_));
        }
        if (header.flags != ExpectedCastFlags(type, header.flags)) {
            broken.push_back(name + " has flags " + std::to_string(header.flags));
        }
        if (OneOf(type, {MessageType::kHello, MessageType::kStart, MessageType::kStop,
                         MessageType::kVideoConfig, MessageType::kAudioConfig}) &&
            header.pts_us != 0) {
            broken.push_back(name + " has pts " + std::to_string(header.pts_us) + ", expected 0");
        }
    } else {
        const bool content_message =
            OneOf(type, {MessageType::kContentOffer, MessageType::kContentChunk});
        if (!content_message && header.stream != 0) {
            broken.push_back(name + " has stream " + std::to_string(header.stream) +
                             ", expected 0");
        }
        // Content ids start at 1, so zero and negative streams are both reported.
        if (content_message && header.stream <= 0) {
            broken.push_back(name + " has stream " + std::to_string(header.stream) +
                             ", expected a content id");
        }
        const std::uint32_t allowed_flags =
            type == MessageType::kContentChunk ? protocol::kFlagLastChunk : 0;
        // A bit outside the allowed one is a fault: 5 on a chunk leaves 1 after the mask. A chunk
        // without the last-chunk flag passes too.
        if ((header.flags & ~allowed_flags) != 0) {
            broken.push_back(name + " has flags " + std::to_string(header.flags));
        }
    }
    if (clock_pts) {
        // An equal pts passes, and the initial -1 lets a first pts of 0 through.
        if (header.pts_us < last_clock_pts_us_) {
            broken.push_back(name + " has pts " + std::to_string(header.pts_us) +
                             ", earlier than the previous " + std::to_string(last_clock_pts_us_));
        }
        // Keeps the highest pts seen: after 500 and 400, a 450 is still reported.
        last_clock_pts_us_ = std::max(last_clock_pts_us_, header.pts_us);
    }
    return broken;
}

}  // namespace nimbrel::receiver
