/*
 * Turns BGRA pictures into planar I420, with one chroma sample of each kind for a 2 x 2 block.
 * ConvertBgraToI420Bt601 does the arithmetic itself, block by block; ScaleBgraToI420 hands the
 * work to libyuv and shrinks the picture first when needed.
 */
#include "platform/linux/bgra_to_i420.h"

#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

#include <algorithm>

#include "media/codec/h264_encoder.h"

namespace nimbrel {
namespace {

// White gives (220 * 255 + 128) >> 8 = 219, and 16 more makes 235; black gives 16.
inline int Luma(int r, int g, int b) {
    return ((66 * r + 129 * g + 25 * b + 128) >> 8) + 16;
}
inline int ChromaU(int r, int g, int b) {
    return ((-38 * r - 74 * g + 112 * b + 128) >> 8) + 128;
}
inline int ChromaV(int r, int g, int b) {
    return ((112 * r - 94 * g - 18 * b + 128) >> 8) + 128;
}

}  // namespace

void ConvertBgraToI420Bt601(const uint8_t* bgra, int bgra_stride, int width, int height,
                            const I420Planes& to) {
    // Each pass reads two rows and each step two columns, so an odd side would read past the
    // picture.
    for (int row = 0; row < height; row += 2) {
        const uint8_t* top = bgra + static_cast<ptrdiff_t>(row) * bgra_stride;
        const uint8_t* bottom = top + bgra_stride;
        uint8_t* y_top = to.y + static_cast<ptrdiff_t>(row) * to.stride_y;
        uint8_t* y_bottom = y_top + to.stride_y;
        uint8_t* u = to.u + static_cast<ptrdiff_t>(row / 2) * to.stride_u;
        uint8_t* v = to.v + static_cast<ptrdiff_t>(row / 2) * to.stride_v;
        for (int column = 0; column < width; column += 2) {
            int u_sum = 0;
            int v_sum = 0;
            const uint8_t* pixels[4] = {top + column * 4, top + column * 4 + 4, bottom + column * 4,
                                        bottom + column * 4 + 4};
            uint8_t* lumas[4] = {y_top + column, y_top + column + 1, y_bottom + column,
                                 y_bottom + column + 1};
            for (int k = 0; k < 4; ++k) {
                const int b = pixels[k][0];
                const int g = pixels[k][1];
                const int r = pixels[k][2];
                *lumas[k] = static_cast<uint8_t>(Luma(r, g, b));
                u_sum += ChromaU(r, g, b);
                v_sum += ChromaV(r, g, b);
            }
            // Adding 2 rounds to the nearest value: a sum of 362, 90.5 on average, gives 364 / 4 =
            // 91.
            u[column / 2] = static_cast<uint8_t>(std::clamp((u_sum + 2) / 4, 0, 255));
            v[column / 2] = static_cast<uint8_t>(std::clamp((v_sum + 2) / 4, 0, 255));
        }
    }
}

}  // namespace nimbrel

namespace nimbrel {

void ScaleBgraToI420(const uint8_t* bgra, int bgra_stride, int width, int height,
                     std::vector<uint8_t>& scratch, int coded_width, int coded_height,
                     const I420Planes& to) {
    // Going from 1919 to 1918 columns is a crop; from 1920 to 1280 is a scale. The coded size must
    // not exceed the picture, because a negative difference also counts as a crop.
    const bool crop_only = width - coded_width <= 1 && height - coded_height <= 1;
    if (!crop_only) {
        const int scaled_stride = coded_width * 4;
        // A caller that passes the same vector for each picture lets its memory be reused.
        scratch.resize(static_cast<size_t>(scaled_stride) * coded_height);
        libyuv::ARGBScale(bgra, bgra_stride, width, height, scratch.data(), scaled_stride,
                          coded_width, coded_height, libyuv::kFilterBox);
        bgra = scratch.data();
        bgra_stride = scaled_stride;
    }
    // libyuv names ARGB by the little-endian word, so the bytes in memory are B, G, R, A.
    libyuv::ARGBToI420(bgra, bgra_stride, to.y, to.stride_y, to.u, to.stride_u, to.v, to.stride_v,
                       coded_width, coded_height);
}

}  // namespace nimbrel
