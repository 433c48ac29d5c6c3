// H.264 encoding on libavcodec, delivering Annex B access units to a CaptureSink.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "media/capture_sink.h"
#include "media/codec/annexb.h"
#include "media/codec/av_handles.h"

extern "C" {
#include <libavutil/buffer.h>
}

namespace nimbrel {

class OpenH264Session;

struct H264EncoderConfig {
    uint32_t coded_width = 1920;  // even, at least 2
    uint32_t coded_height = 1080;
    uint32_t frame_rate = 60;       // frames per second
    uint32_t bit_rate = 8'000'000;  // bits per second, held constant
    uint32_t gop_length = 60;       // frames between key frames
};

// Writable planes of the picture that the next EncodePicture sends (I420, coded size).
struct I420Planes {
    uint8_t* y = nullptr;
    uint8_t* u = nullptr;
    uint8_t* v = nullptr;
    int stride_y = 0;
    int stride_u = 0;
    int stride_v = 0;
};

// The direct OpenH264 encoder's candidate name; the other names are libavcodec encoders.
inline constexpr const char* kOpenH264Candidate = "openh264";

// Encoder names tried in order: hardware first, then software.
std::vector<std::string> DefaultH264EncoderCandidates();

// One H.264 stream for one sink. Single-threaded by contract (the capture thread), except
// RequestKeyFrame, which any thread may call.
//
// Output packaging:
// - VideoConfig {coded size, rotation 0, first SPS, first PPS} goes to the sink before the
//   first packet of each configuration. While the sink refuses it, output is dropped and
//   every frame is forced to be a key frame.
// - Each packet is one Annex B access unit holding at least one slice; outputs without a
//   slice (parameter sets, SEI only) are not delivered.
// - key_frame: the encoder flagged the packet as a key frame, or it holds an IDR slice.
// - A refused key frame makes the next frame a key frame again.
class H264Encoder {
  public:
    explicit H264Encoder(CaptureSink* sink,
                         std::vector<std::string> candidates = DefaultH264EncoderCandidates());
    ~H264Encoder();

    H264Encoder(const H264Encoder&) = delete;
    H264Encoder& operator=(const H264Encoder&) = delete;

    // Ends the current stream (its remaining output still goes to the sink) and opens the
    // first candidate that accepts the configuration. Throws std::invalid_argument
    // "invalid H.264 encoder configuration" before changing anything when a size is odd or
    // below 2 or a rate is 0; std::runtime_error "no usable H.264 encoder is installed" when
    // no candidate opens.
    void Configure(const H264EncoderConfig& config);
    bool configured() const { return context_ != nullptr || open_h264_ != nullptr; }
    const H264EncoderConfig& config() const { return config_; }
    const std::string& EncoderName() const { return encoder_name_; }

    // The planes to fill for the next picture; valid until EncodePicture.
    I420Planes BeginPicture();
    // Encodes the picture filled since BeginPicture, stamped pts_micros (media clock), and
    // delivers whatever the encoder outputs.
    void EncodePicture(int64_t pts_micros);

    void RequestKeyFrame() { key_frame_request_.store(true); }

    // End of stream: delivers the remaining output. Configure starts a new stream.
    void Drain();

  private:
    bool TryOpen(const std::string& name);
    bool TryOpenOpenH264();
    void WarmUp(int pictures);
    void SendAndDeliver(AVFrame* frame);
    void Package(const AVPacket& packet);
    // Hands one Annex B access unit to the sink (configuration first).
    void Deliver(std::vector<uint8_t> access_unit, int64_t pts, bool flagged_key_frame);
    void Close();

    CaptureSink* sink_;  // not owned
    const std::vector<std::string> candidates_;
    H264EncoderConfig config_;
    std::string encoder_name_;
    AvCodecContextPtr context_;
    std::unique_ptr<OpenH264Session> open_h264_;  // instead of context_ for kOpenH264Candidate
    AvFramePtr picture_;                          // I420 picture handed out by BeginPicture
    AvFramePtr nv12_;                             // for encoders that take NV12
    AVBufferRef* hw_frames_ = nullptr;            // for encoders that take GPU surfaces
    AVPixelFormat input_format_ = AV_PIX_FMT_YUV420P;
    AvPacketPtr packet_;
    std::atomic<bool> key_frame_request_{true};
    bool config_sent_ = false;
    int nal_length_size_ = 4;
    ParameterSets parameter_sets_;
    int64_t last_pts_ = -1;
    int warm_up_pictures_ = 0;  // still to encode before the stream's first picture
};

}  // namespace nimbrel
