// The cast mode: VIDEO_CONFIG, VIDEO_FRAME, AUDIO_CONFIG and AUDIO_FRAME from the
// sender are checked, counted, recorded and (with --decode) decoded; the input
// script's REVERSE_INPUT events go out at their times.
#include <memory>
#include <optional>

#include "base/monotonic_clock.h"
#include "h264_nal.h"
#include "luma_decoder.h"
#include "mode_handlers.h"
#include "protocol/media_config_messages.h"
#include "protocol/protocol_error.h"
#include "protocol/reverse_input.h"
#include "protocol/session_messages.h"

namespace nimbrel::receiver {
namespace {

using protocol::MessageType;

// Two lowercase digits per byte, high half first, with no separator: the bytes 0x0A 0xF3 give
// "0af3".
std::string Hex(std::span<const std::uint8_t> bytes) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

// A parameter set as the encoder supplies it: a start code, then a NAL unit of the type.
bool IsParameterSet(std::span<const std::uint8_t> bytes, std::uint8_t nal_type) {
    // Exactly one unit is asked for, so a field that holds an SPS and a PPS together fails even
    // though its first unit has the right type.
    const auto units = SplitAnnexB(bytes);
    return StartsWithStartCode(bytes) && units.size() == 1 && units[0].type == nal_type;
}

// The capability bits a sender adds to its HELLO when it takes reverse input.
constexpr std::uint64_t kReverseInputCapabilities =
    protocol::kCastCapabilitiesWithReverseInput & ~protocol::kCastCapabilities;

// Serves one connection. A frame is checked first, then passed in turn to the status counters, the
// recording, the optional decoder and the display. Breaking a rule is reported through Violation
// without returning from the handler; only a config that cannot be parsed is dropped here, because
// there is nothing to pass on.
class CastHandler final : public ModeHandler {
  public:
    CastHandler(SessionIo& io, std::int64_t started_us, std::uint64_t hello_capabilities)
        : io_(io), started_us_(started_us), display_(io.context.display) {
        io_.channel.Send(MessageType::kKeyframeRequest);
        if (io_.context.options.decode) {
            decoder_.emplace();
        }
        // The window's input goes back only to a sender that asked for it, and
        // only over TLS: the sender has checked this receiver's certificate,
        // so nobody else on the network can steer its desktop through us.
        if (display_ != nullptr && io_.channel.IsSecure() &&
            (hello_capabilities & kReverseInputCapabilities) == kReverseInputCapabilities) {
            // Shared ownership, because the display keeps a copy and the window thread takes
            // another for the length of a send.
            input_link_ = std::make_shared<InputLink>(io_.channel);
        }
    }

    void OnFrame(const protocol::Frame& frame, std::int64_t arrival_us) override {
        switch (frame.header.type) {
            case MessageType::kVideoConfig:
                OnVideoConfig(frame);
                break;
            case MessageType::kVideoFrame:
                OnVideoFrame(frame, arrival_us);
                break;
            case MessageType::kAudioConfig:
                OnAudioConfig(frame);
                break;
            case MessageType::kAudioFrame:
                OnAudioFrame(frame);
                break;
            default:
                break;  // already reported by the header rules
        }
    }

    // Sends the script events that are due and returns the milliseconds until the next one. With a
    // start at 1,000,000 us and an event at 250 ms, a tick at 1,100,000 returns 150 and one at
    // 1,250,000 sends it. The division rounds down, so less than a millisecond left returns 0.
    std::int64_t OnTick(std::int64_t now_us) override {
        const auto& script = io_.context.input_script;
        // Events go out in script order, several in one tick if they are due. An event listed
        // after a later one waits for it, so times should not decrease along the script.
        while (next_input_ < script.size() &&
               started_us_ + script[next_input_].at_ms * 1000 <= now_us) {
            SendInput(script[next_input_++]);
        }
        if (next_input_ < script.size()) {
            return (started_us_ + script[next_input_].at_ms * 1000 - now_us) / 1000;
        }
        return 100;
    }

    // The link is closed before the display lets go of it: Release drops the display's copy, but
    // the window thread may still hold its own from a SendInput under way. Release does nothing if
    // this connection does not own the screen.
    void OnEnd(SessionEnd end) override {
        if (io_.context.recording != nullptr) {
            io_.context.recording->Release(io_.connection);
        }
        if (input_link_) {
            input_link_->Close();
        }
        if (display_ != nullptr) {
            display_->Release(io_.connection, end);
        }
    }

  private:
    void OnVideoConfig(const protocol::Frame& frame) {
        protocol::ScreenViewConfig config;
        try {
            config = protocol::ParseVideoConfig(frame.payload);
        } catch (const protocol::ProtocolError& error) {
            io_.Violation(std::string("malformed VIDEO_CONFIG: ") + error.what());
            // Nothing has been changed yet, so an earlier good config stays in force.
            return;
        }
        if (!IsParameterSet(config.sps, kNalSps) || !IsParameterSet(config.pps, kNalPps)) {
            io_.Violation("VIDEO_CONFIG parameter sets are not one Annex B SPS and one PPS");
        }
        io_.Event(JsonLine("video_config")
                      .Add("width", unsigned{config.width})
                      .Add("height", unsigned{config.height})
                      .Add("rotation", unsigned{config.rotation_deg})
                      .Add("sps_size", config.sps.size())
                      .Add("pps_size", config.pps.size()));
        // A config may come again in mid-cast. It asks for a new key frame but leaves
        // last_video_pts_us_ alone, so timestamps must keep rising across configs.
        have_video_config_ = true;
        expect_key_frame_ = true;
        io_.context.status.VideoConfigured(config.width, config.height);
        if (io_.context.recording != nullptr) {
            io_.context.recording->VideoConfig(io_.connection, config.width, config.height,
                                               config.sps, config.pps);
        }
        if (decoder_) {
            decoder_->Configure(config);
        }
        // VideoConfig is true only for the connection that owns the screen, so another cast's link
        // is never attached. A repeated config attaches the same link again.
        if (display_ != nullptr && display_->VideoConfig(io_.connection, config) && input_link_) {
            display_->AttachInput(io_.connection, input_link_);
        }
    }

    void OnVideoFrame(const protocol::Frame& frame, std::int64_t arrival_us) {
        const std::int64_t pts_us = frame.header.pts_us;
        const bool key_flag = (frame.header.flags & protocol::kFlagKeyFrame) != 0;
        if (!have_video_config_) {
            io_.Violation("VIDEO_FRAME before any VIDEO_CONFIG");
        }
        // The IDR check is reached only when the start code is there, so a payload without one
        // gets one report here rather than two.
        if (!StartsWithStartCode(frame.payload)) {
            io_.Violation("VIDEO_FRAME is not an Annex B access unit");
        } else if (HasIdrSlice(frame.payload) != key_flag) {
            io_.Violation(key_flag ? "VIDEO_FRAME flagged as key frame holds no IDR slice"
                                   : "VIDEO_FRAME holds an IDR slice but is not flagged as key");
        }
        if (expect_key_frame_ && !key_flag) {
            io_.Violation("first VIDEO_FRAME after VIDEO_CONFIG is not a key frame");
        }
        // Cleared whatever the frame was, so a missing key frame is reported once per config and
        // not for each frame that follows.
        expect_key_frame_ = false;
        if (pts_us <= last_video_pts_us_) {
            io_.Violation("VIDEO_FRAME pts " + std::to_string(pts_us) +
                          " does not follow the previous " + std::to_string(last_video_pts_us_));
        }
        // Keeps the highest time seen, not the latest: after 100, a frame at 90 is reported, and
        // so is one at 95.
        last_video_pts_us_ = std::max(last_video_pts_us_, pts_us);
        io_.context.status.VideoFrame(frame.payload.size(), arrival_us - pts_us);
        if (io_.context.recording != nullptr) {
            io_.context.recording->VideoFrame(io_.connection, pts_us, key_flag, frame.payload);
        }
        // Decoding runs on this thread before the display gets the frame, so with --decode its
        // time adds to the delay of the picture in the window.
        if (decoder_) {
            Decode(frame, arrival_us, key_flag);
        }
        if (display_ != nullptr) {
            display_->VideoFrame(io_.connection, frame.payload, pts_us, key_flag);
        }
    }

    void Decode(const protocol::Frame& frame, std::int64_t arrival_us, bool key_frame) {
        const std::optional<DecodedPicture> picture =
            decoder_->Decode(frame.payload, frame.header.pts_us, key_frame);
        // An access unit need not yield a picture; then no event is written.
        if (!picture) {
            return;
        }
        // decoded_us is read after Decode has returned, so it includes the decoding time.
        io_.Event(JsonLine("decoded")
                      .Add("pts", frame.header.pts_us)
                      .Add("arrival_us", arrival_us)
                      .Add("decoded_us", MonotonicMicros())
                      .Add("width", picture->width)
                      .Add("height", picture->height)
                      .Add("mean_luma", picture->mean_luma));
    }

    // The same order as for video: parse, report, then hand on. A config that does not parse
    // leaves the earlier one in force.
    void OnAudioConfig(const protocol::Frame& frame) {
        protocol::AudioConfigMessage config;
        try {
            config = protocol::ParseAudioConfig(frame.payload);
        } catch (const protocol::ProtocolError& error) {
            io_.Violation(std::string("malformed AUDIO_CONFIG: ") + error.what());
            return;
        }
        io_.Event(JsonLine("audio_config")
                      .Add("sample_rate", config.sample_rate_hz)
                      .Add("channels", unsigned{config.channel_count})
                      .Add("config", Hex(config.decoder_config)));
        have_audio_config_ = true;
        io_.context.status.AudioConfigured();
        if (io_.context.recording != nullptr) {
            io_.context.recording->AudioConfig(io_.connection, config.sample_rate_hz,
                                               config.channel_count, config.decoder_config);
        }
        // When the display plays audio, this can claim a free screen before any VIDEO_CONFIG; the
        // same connection's later VideoConfig then finds itself the owner.
        if (display_ != nullptr) {
            display_->AudioConfig(io_.connection, config);
        }
    }

    void OnAudioFrame(const protocol::Frame& frame) {
        const std::int64_t pts_us = frame.header.pts_us;
        if (!have_audio_config_) {
            io_.Violation("AUDIO_FRAME before any AUDIO_CONFIG");
        }
        if (frame.payload.empty()) {
            // An ADTS header starts with twelve set bits, so FF F1 matches while FF E1 does not.
            // Frames are expected raw, as AacPlayer::Feed takes them. The size test keeps
            // payload[1] within a one-byte frame.
            io_.Violation("AUDIO_FRAME is empty");
        } else if (frame.payload.size() >= 2 && frame.payload[0] == 0xFF &&
                   (frame.payload[1] & 0xF0) == 0xF0) {
            io_.Violation("AUDIO_FRAME carries an ADTS header");
        }
        if (pts_us <= last_audio_pts_us_) {
            io_.Violation("AUDIO_FRAME pts " + std::to_string(pts_us) +
                          " does not follow the previous " + std::to_string(last_audio_pts_us_));
        }
        // As for video, the highest time is kept, and a new AUDIO_CONFIG does not reset it.
        last_audio_pts_us_ = std::max(last_audio_pts_us_, pts_us);
        io_.context.status.AudioFrame();
        if (io_.context.recording != nullptr) {
            io_.context.recording->AudioFrame(io_.connection, pts_us, frame.payload);
        }
        if (display_ != nullptr) {
            display_->AudioFrame(io_.connection, frame.payload, pts_us);
        }
    }

    // Scripted events go straight to the channel and not through input_link_, so they do not
    // depend on a display or on the conditions for making that link.
    void SendInput(const ScriptedInput& input) {
        const protocol::ReverseInputEvent& event = input.event;
        io_.channel.Send(MessageType::kReverseInput, protocol::BuildReverseInput(event));
        io_.Event(JsonLine("reverse_input")
                      .Add("kind", unsigned{event.kind})
                      .Add("flags", unsigned{event.flags})
                      .Add("x", unsigned{event.x})
                      .Add("y", unsigned{event.y})
                      .Add("wheel", int{event.wheel}));
    }

    // Held by reference, and input_link_ is built on its channel, so it must outlive this handler.
    SessionIo& io_;
    std::int64_t started_us_ = 0;
    CastDisplay* const display_;
    std::shared_ptr<InputLink> input_link_;  // null: the window's input stays here
    std::optional<LumaDecoder> decoder_;
    bool have_video_config_ = false;
    bool have_audio_config_ = false;
    // False until a config comes, so a frame sent before any config is not also reported as a
    // missing key frame.
    bool expect_key_frame_ = false;
    // Starts at -1 so that a first frame at time 0 passes the rising-time check.
    std::int64_t last_video_pts_us_ = -1;
    std::int64_t last_audio_pts_us_ = -1;
    std::size_t next_input_ = 0;
};

}  // namespace

std::unique_ptr<ModeHandler> MakeCastHandler(SessionIo& io, std::int64_t started_us,
                                             std::uint64_t hello_capabilities) {
    return std::make_unique<CastHandler>(io, started_us, hello_capabilities);
}

}  // namespace nimbrel::receiver
