#include "platform/linux/bgra_to_i420.h"

#include <libyuv/convert.h>
#include <libyuv/scale_argb.h>

#include <algorithm>

#include "media/codec/h264_encoder.h"

namespace nimbrel {
namespace {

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

void ConvertBgraToI420Bt601(const uint8_t* bgra, int bgraStride, int width, int height,
                            const I420Planes& to) {
    for (int row = 0; row < height; row += 2) {
        const uint8_t* top = bgra + static_cast<ptrdiff_t>(row) * bgraStride;
        const uint8_t* bottom = top + bgraStride;
        uint8_t* yTop = to.y + static_cast<ptrdiff_t>(row) * to.strideY;
        uint8_t* yBottom = yTop + to.strideY;
        uint8_t* u = to.u + static_cast<ptrdiff_t>(row / 2) * to.strideU;
        uint8_t* v = to.v + static_cast<ptrdiff_t>(row / 2) * to.strideV;
        for (int column = 0; column < width; column += 2) {
            int uSum = 0;
            int vSum = 0;
            const uint8_t* pixels[4] = {top + column * 4, top + column * 4 + 4, bottom + column * 4,
                                        bottom + column * 4 + 4};
            uint8_t* lumas[4] = {yTop + column, yTop + column + 1, yBottom + column,
                                 yBottom + column + 1};
            for (int k = 0; k < 4; ++k) {
                const int b = pixels[k][0];
                const int g = pixels[k][1];
                const int r = pixels[k][2];
                *lumas[k] = static_cast<uint8_t>(Luma(r, g, b));
                uSum += ChromaU(r, g, b);
                vSum += ChromaV(r, g, b);
            }
            u[column / 2] = static_cast<uint8_t>(std::clamp((uSum + 2) / 4, 0, 255));
            v[column / 2] = static_cast<uint8_t>(std::clamp((vSum + 2) / 4, 0, 255));
        }
    }
}

}  // namespace nimbrel

namespace nimbrel {

void ScaleBgraToI420(const uint8_t* bgra, int bgraStride, int width, int height,
                     std::vector<uint8_t>& scratch, int codedWidth, int codedHeight,
                     const I420Planes& to) {
    const bool cropOnly = width - codedWidth <= 1 && height - codedHeight <= 1;
    if (!cropOnly) {
        const int scaledStride = codedWidth * 4;
        scratch.resize(static_cast<size_t>(scaledStride) * codedHeight);
        libyuv::ARGBScale(bgra, bgraStride, width, height, scratch.data(), scaledStride, codedWidth,
                          codedHeight, libyuv::kFilterBox);
        bgra = scratch.data();
        bgraStride = scaledStride;
    }
    libyuv::ARGBToI420(bgra, bgraStride, to.y, to.strideY, to.u, to.strideU, to.v, to.strideV,
                       codedWidth, codedHeight);
}

}  // namespace nimbrel
