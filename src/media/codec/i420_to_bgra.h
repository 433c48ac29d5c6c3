// I420 (BT.709 limited range) to BGRA, the screen-view decoder's colour conversion.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrel {

// BT.709 limited range to 8-bit R, G, B: Y 235 with U = V = 128 is white, Y 16 black.
//   R = (298 Y + 459 V - 63392) >> 8
//   G = (298 Y - 55 U - 136 V + 19808) >> 8
//   B = (298 Y + 541 U - 73888) >> 8
// each clamped to 0..255. This is the reference for one pixel; I420ToBgra gives the same
// bytes for whole pictures.
struct Bgr {
    uint8_t b;
    uint8_t g;
    uint8_t r;
};
Bgr Bt709ToBgr(int y, int u, int v);

// Planes of an 8-bit 4:2:0 picture; each chroma sample covers 2 x 2 luma samples.
struct I420View {
    const uint8_t* y = nullptr;
    const uint8_t* u = nullptr;
    const uint8_t* v = nullptr;
    ptrdiff_t stride_y = 0;  // bytes from one row to the next
    ptrdiff_t stride_u = 0;
    ptrdiff_t stride_v = 0;
};

// Converts the top-left width x height pixels into rows of stride_pixels (at least width)
// 32-bit pixels, each holding the bytes B, G, R, 255 in memory order. The planes must hold
// that area; odd sizes are allowed, the last column or row then uses the chroma sample of
// its pair.
void I420ToBgra(const I420View& picture, uint32_t width, uint32_t height, uint32_t* pixels,
                size_t stride_pixels);

}  // namespace nimbrel
