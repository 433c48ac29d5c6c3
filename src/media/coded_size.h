// The size of the encoded picture for a captured display.
#pragma once

#include <cstdint>

namespace nimbrel {

// How the captured image must be turned to stand upright (1 identity, 2 = 90°,
// 3 = 180°, 4 = 270°; 0 counts as identity).
enum class DisplayRotation : uint32_t {
    kUnspecified = 0,
    kIdentity = 1,
    kRotate90 = 2,
    kRotate180 = 3,
    kRotate270 = 4,
};

struct CodedSize {
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const CodedSize&) const = default;
};

// Fits the (turned) image into 1920 x 1080 keeping its aspect ratio, never enlarging it;
// both sides even and at least 2.
CodedSize ComputeCodedSize(uint32_t width, uint32_t height,
                           DisplayRotation rotation = DisplayRotation::kIdentity);

}  // namespace nimbrel
