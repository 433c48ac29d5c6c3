#include "media/video_capture_options.h"

#include <stdexcept>

namespace nimbrel {

void CheckVideoCaptureRates(uint32_t frameRate, uint32_t bitRate) {
    if (frameRate == 0 || frameRate > 60) {
        throw std::invalid_argument("frame rate must be in [1, 60]");
    }
    if (bitRate < 100'000 || bitRate > 50'000'000) {
        throw std::invalid_argument("video bit rate is out of range");
    }
}

}  // namespace nimbrel
