// --record: remuxes the received H.264 and AAC into Matroska with libavformat,
// keeping the senders' microsecond timestamps.
//
// Matroska cannot add a track after its header, so the header waits until both
// configurations are known, until the video has run one second (by pts)
// without an audio configuration, or until the held packets reach 64 MiB;
// packets that arrive meanwhile are held and written after the header. Packets whose timestamp does
// not move forward, and video after a configuration change, are left out (the cast session reports
// the fault; a recording stays playable). Not thread-safe: the owner serialises calls.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

namespace nimbrel::receiver {

struct AvFormatOutputDeleter {
    void operator()(AVFormatContext* context) const;
};
using AvFormatOutputPtr = std::unique_ptr<AVFormatContext, AvFormatOutputDeleter>;

class MkvRecorder {
  public:
    // Opens the file at once; throws "<step> failed, error=<libav text>".
    explicit MkvRecorder(const std::string& path);
    ~MkvRecorder();  // Finish(), errors swallowed
    MkvRecorder(const MkvRecorder&) = delete;
    MkvRecorder& operator=(const MkvRecorder&) = delete;

    // sps and pps each start with an Annex B start code.
    void OnVideoConfig(std::uint32_t width, std::uint32_t height, std::span<const std::uint8_t> sps,
                       std::span<const std::uint8_t> pps);
    // decoder_config: the AAC AudioSpecificConfig (11 90 for 48 kHz stereo LC).
    void OnAudioConfig(std::uint32_t sample_rate_hz, std::uint16_t channels,
                       std::span<const std::uint8_t> decoder_config);
    void OnVideoFrame(std::int64_t pts_us, bool key_frame,
                      std::span<const std::uint8_t> access_unit);
    void OnAudioFrame(std::int64_t pts_us, std::span<const std::uint8_t> raw_frame);
    // The source of the pending tracks went away before the header was
    // written: its configurations and held packets are dropped, so the next
    // source starts afresh. Nothing changes once the header is written.
    void DropPending();
    // Writes the header if it is still pending, the held packets and the trailer.
    void Finish();

    std::uint64_t packets_written() const { return packets_written_; }

  private:
    struct Held {
        bool video = false;
        std::int64_t pts_us = 0;
        bool key_frame = false;
        std::vector<std::uint8_t> bytes;
    };
    struct VideoTrack {
        std::uint32_t width = 0;
        std::uint32_t height = 0;
        std::vector<std::uint8_t> extradata;  // SPS then PPS, Annex B
    };
    struct AudioTrack {
        std::uint32_t sample_rate_hz = 0;
        std::uint16_t channels = 0;
        std::vector<std::uint8_t> extradata;
    };

    void Hold(Held packet);
    void MaybeWriteHeader();
    void WriteHeader();
    void Write(const Held& packet);

    std::string path_;
    AvFormatOutputPtr output_;
    std::optional<VideoTrack> video_;
    std::optional<AudioTrack> audio_;
    bool video_config_changed_ = false;
    int video_index_ = -1;
    int audio_index_ = -1;
    bool header_written_ = false;
    bool finished_ = false;
    std::int64_t first_video_pts_us_ = -1;
    std::int64_t last_video_pts_us_ = -1;
    std::int64_t last_audio_pts_us_ = -1;
    std::vector<Held> held_;
    std::size_t held_bytes_ = 0;
    std::uint64_t packets_written_ = 0;
};

}  // namespace nimbrel::receiver
