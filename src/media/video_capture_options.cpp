/*
 * Rejects capture rates outside the inclusive limits by throwing; the frame rate is checked first,
 * so it wins when both are wrong.
 */
#include "media/video_capture_options.h"

#include <stdexcept>

namespace nimbrel {

void CheckVideoCaptureRates(uint32_t frame_rate, uint32_t bit_rate) {
    if (frame_rate == 0 || frame_rate > 60) {
        throw std::invalid_argument("frame rate must be in [1, 60]");
    }
    if (bit_rate < 100'000 || bit_rate > 50'000'000) {
        throw std::invalid_argument("video bit rate is out of range");
    }
}

}  // namespace nimbrel
