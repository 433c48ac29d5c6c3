#include "media/codec/i420_to_bgra.h"

#include <algorithm>
#include <bit>

namespace nimbrel {
namespace {

// The loops below are written for the auto-vectoriser (this file is built with it on):
// size_t indices so that the paired accesses are provably two apart, no early exits, and
// whole 32-bit pixel stores. On x86-64 GCC also builds the row loop for AVX2, chosen at
// load time where the processor has it: eight 32-bit lanes with native multiplies and
// min/max take about half the instructions of the baseline's four lanes.
// ThreadSanitizer's runtime is not ready when the loader runs a clone's resolver (the
// program would crash before main), so those builds keep the baseline loop alone.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_THREAD__)
#define NIMBREL_VECTOR_CLONES __attribute__((target_clones("avx2", "default")))
#define NIMBREL_INLINE [[gnu::always_inline]] inline  // into each clone, else no vectors
#else
#define NIMBREL_VECTOR_CLONES
#define NIMBREL_INLINE inline
#endif

NIMBREL_INLINE uint32_t Clamp8(int value) {
    return static_cast<uint32_t>(std::clamp(value >> 8, 0, 255));
}

// Shifts that put B, G, R and A at byte offsets 0, 1, 2 and 3 of a 32-bit pixel.
constexpr bool kLittle = std::endian::native == std::endian::little;
constexpr int kBlueShift = kLittle ? 0 : 24;
constexpr int kGreenShift = kLittle ? 8 : 16;
constexpr int kRedShift = kLittle ? 16 : 8;
constexpr uint32_t kOpaque = kLittle ? 0xff000000u : 0x000000ffu;

NIMBREL_INLINE uint32_t Pixel(int luma, int blue, int green, int red) {
    return Clamp8(luma + blue) << kBlueShift | Clamp8(luma + green) << kGreenShift |
           Clamp8(luma + red) << kRedShift | kOpaque;
}

// One row: each chroma sample's terms are computed once for its two pixels.
NIMBREL_VECTOR_CLONES void ConvertRow(const uint8_t* __restrict y, const uint8_t* __restrict u,
                                      const uint8_t* __restrict v, size_t width,
                                      uint32_t* __restrict out) {
    const size_t pairs = width / 2;
    for (size_t c = 0; c < pairs; ++c) {
        const int cu = u[c];
        const int cv = v[c];
        const int blue = 541 * cu - 73888;
        const int green = -55 * cu - 136 * cv + 19808;
        const int red = 459 * cv - 63392;
        out[2 * c] = Pixel(298 * y[2 * c], blue, green, red);
        out[2 * c + 1] = Pixel(298 * y[2 * c + 1], blue, green, red);
    }
    if (width % 2 != 0) {
        const int cu = u[pairs];
        const int cv = v[pairs];
        out[width - 1] = Pixel(298 * y[width - 1], 541 * cu - 73888, -55 * cu - 136 * cv + 19808,
                               459 * cv - 63392);
    }
}

}  // namespace

Bgr Bt709ToBgr(int y, int u, int v) {
    const int luma = 298 * y;
    return Bgr{static_cast<uint8_t>(Clamp8(luma + 541 * u - 73888)),
               static_cast<uint8_t>(Clamp8(luma - 55 * u - 136 * v + 19808)),
               static_cast<uint8_t>(Clamp8(luma + 459 * v - 63392))};
}

void I420ToBgra(const I420View& picture, uint32_t width, uint32_t height, uint32_t* pixels,
                size_t stride_pixels) {
    for (uint32_t row = 0; row < height; ++row) {
        ConvertRow(picture.y + picture.stride_y * row, picture.u + picture.stride_u * (row / 2),
                   picture.v + picture.stride_v * (row / 2), width, pixels + stride_pixels * row);
    }
}

}  // namespace nimbrel
