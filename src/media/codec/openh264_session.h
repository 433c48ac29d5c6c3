// H.264 encoding straight on the OpenH264 library (no libavcodec wrapper).
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "media/codec/h264_encoder.h"

class ISVCEncoder;

namespace nimbrel {

// One encoded picture: Annex B NAL units (an IDR picture carries its SPS and PPS in
// front), empty when the encoder dropped the picture.
struct OpenH264Picture {
    std::vector<uint8_t> access_unit;
    bool key_frame = false;
};

// Constrained Baseline (CAVLC, no B pictures) in the library's real-time screen-content
// mode: constant bit rate without dropped pictures, a key frame every gop_length pictures
// and on request, fixed SPS and PPS ids so the first ones stay valid for the whole
// stream. Single-threaded by contract.
class OpenH264Session {
  public:
    // nullptr when the library is unusable or refuses the configuration.
    static std::unique_ptr<OpenH264Session> Open(const H264EncoderConfig& config, int slices);
    ~OpenH264Session();

    OpenH264Session(const OpenH264Session&) = delete;
    OpenH264Session& operator=(const OpenH264Session&) = delete;

    // Encodes an I420 picture of the configured size. Throws std::runtime_error
    // "OpenH264 EncodeFrame failed" when the library reports an error.
    OpenH264Picture Encode(const I420Planes& picture, int64_t pts_micros, bool key_frame);

  private:
    OpenH264Session(ISVCEncoder* encoder, const H264EncoderConfig& config);

    ISVCEncoder* encoder_;  // owned: uninitialised and destroyed with the session
    H264EncoderConfig config_;
};

}  // namespace nimbrel
