// Picks the capture path of a cast: fast capture (MIT-SHM + DAMAGE) when the X server
// offers it and a trial run on the chosen display works, compatible capture (GetImage)
// otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/capture_sink.h"
#include "media/video_source.h"
#include "platform/linux/xcb_connection.h"

namespace nimbrel {

inline constexpr const char* kFastCaptureLabel = "fast capture";
inline constexpr const char* kCompatibleCaptureLabel = "compatible capture";

struct CastVideoSource {
    std::unique_ptr<VideoSource> source;  // not started
    std::string label;                    // kFastCaptureLabel or kCompatibleCaptureLabel
};

// `sink` is not owned and must outlive the source. Writes one video log line naming the
// path taken, or the reason fast capture was refused, unless the server lacks MIT-SHM or
// DAMAGE altogether (then compatible capture is the only path and goes unmentioned).
// The probe never fails the cast; only building the chosen capture may throw (bad
// rates: std::invalid_argument).
//
// The probe and the capture chosen share `connection`, the start's one X connection (the
// capture's thread takes it over); null when it could not be made, which leaves the
// compatible capture. The first form opens that connection itself.
CastVideoSource CreateCastVideoSource(CaptureSink* sink, std::uint32_t display_index,
                                      std::uint32_t frame_rate_fps, std::uint32_t bit_rate_bps);
CastVideoSource CreateCastVideoSource(CaptureSink* sink, std::uint32_t display_index,
                                      std::uint32_t frame_rate_fps, std::uint32_t bit_rate_bps,
                                      std::unique_ptr<XcbConnection> connection);

}  // namespace nimbrel
