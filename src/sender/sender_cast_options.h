#pragma once

#include <cstdint>
#include <string_view>

namespace nimbrel {

// The five one-byte options of a cast, in wire-stable order. The UI fills
// them from the stored preferences as quality, audio, 1, auto-reconnect,
// touch control; every byte other than quality is "non-zero means on".
struct SenderCastOptions {
    std::uint8_t quality = 1;         // 0 Smooth, 1 Balanced, 2 Ultra; others act as Balanced
    std::uint8_t audio = 1;           // capture and send the system audio
    std::uint8_t reserved = 1;        // carried through unchanged, never read
    std::uint8_t auto_reconnect = 1;  // re-establish the cast after a connection loss
    std::uint8_t touch_control = 1;   // inject the receiver's touch and key events

    bool operator==(const SenderCastOptions&) const = default;
};
static_assert(sizeof(SenderCastOptions) == 5);

// What a quality value means for the video source.
//
// | Quality | Label      | Frame rate | Bit rate   |
// |---------|------------|------------|------------|
// | 0       | "Smooth"   | 30 fps     | 4,000,000  |
// | 1       | "Balanced" | 60 fps     | 8,000,000  |
// | 2       | "Ultra"    | 60 fps     | 12,000,000 |
//
// Any other value is Balanced.
struct QualityPreset {
    std::string_view label;
    std::int32_t frame_rate_fps = 0;
    std::int32_t bit_rate_bps = 0;
};

QualityPreset QualityPresetFor(std::uint8_t quality);

}  // namespace nimbrel
