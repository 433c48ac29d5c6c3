// Colour conversion of captured BGRA pictures to the encoder's I420.
#pragma once

#include <cstdint>
#include <vector>

namespace nimbrel {

struct I420Planes;

// BT.601 limited range in integer arithmetic, exactly:
//   Y = ((66 R + 129 G + 25 B + 128) >> 8) + 16 for every pixel;
//   u = ((-38 R - 74 G + 112 B + 128) >> 8) + 128, v = ((112 R - 94 G - 18 B + 128) >> 8) + 128
//   for each pixel of a 2 x 2 block (arithmetic shifts); U, V = (sum of the four + 2) / 4,
//   clamped to 0..255.
// width and height are even; bgra rows are bgra_stride bytes apart (bytes B, G, R, A).
void ConvertBgraToI420Bt601(const uint8_t* bgra, int bgra_stride, int width, int height,
                            const I420Planes& to);

}  // namespace nimbrel

namespace nimbrel {

// Converts (libyuv, BT.601 limited range) the top-left coded_width x coded_height of a
// width x height BGRA picture, or, when the coded size is smaller by more than the odd
// last column or row, scales the whole picture down to the coded size first (box filter,
// into scratch). Coded sides are even.
void ScaleBgraToI420(const uint8_t* bgra, int bgra_stride, int width, int height,
                     std::vector<uint8_t>& scratch, int coded_width, int coded_height,
                     const I420Planes& to);

}  // namespace nimbrel
