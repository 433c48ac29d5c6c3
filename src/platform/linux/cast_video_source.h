// Picks the capture path of a cast: fast capture (MIT-SHM + DAMAGE) when the X server
// offers it and a trial run on the chosen display works, compatible capture (GetImage)
// otherwise.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "media/capture_sink.h"
#include "media/video_source.h"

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
CastVideoSource CreateCastVideoSource(CaptureSink* sink, std::uint32_t display_index,
                                      std::uint32_t frame_rate_fps, std::uint32_t bit_rate_bps);

}  // namespace nimbrel
