// Construction options of the two video capture paths and their shared checks.
#pragma once

#include <cstdint>

namespace nimbrel {

// Fast capture (X11ShmCapture).
struct VideoCaptureOptions {
    uint32_t output_index = 0;      // position of the display in EnumerateMonitors
    uint32_t frame_rate = 60;       // frames per second, 1..60
    uint32_t bit_rate = 8'000'000;  // bits per second, 100,000..50,000,000
};

// Compatible capture (X11Capture).
struct X11CaptureOptions {
    uint32_t display_index = 0;  // position of the display in EnumerateMonitors
    uint32_t frame_rate = 60;
    uint32_t bit_rate = 8'000'000;
};

// Throws std::invalid_argument "frame rate must be in [1, 60]", then
// "video bit rate is out of range".
void CheckVideoCaptureRates(uint32_t frame_rate, uint32_t bit_rate);

}  // namespace nimbrel
