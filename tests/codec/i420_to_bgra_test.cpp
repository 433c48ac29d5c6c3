#include "media/codec/i420_to_bgra.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace nimbrel {
namespace {

// Bytes B, G, R, A of one converted pixel, in memory order.
struct Bytes {
    uint8_t b, g, r, a;
};

Bytes BytesOf(uint32_t pixel) {
    Bytes bytes{};
    std::memcpy(&bytes, &pixel, sizeof bytes);
    return bytes;
}

TEST(Bt709ToBgr, LimitedRangeCorners) {
    struct Case {
        int y, u, v;
        uint8_t r, g, b;
    };
    const Case cases[] = {
        {235, 128, 128, 255, 255, 255},  // white
        {16, 128, 128, 0, 0, 0},         // black
        {63, 102, 240, 255, 1, 0},       // BT.709 red
        {255, 255, 255, 255, 183, 255},  // red and blue clamped high
        {0, 0, 0, 0, 77, 0},             // clamped low; green from the low chroma
    };
    for (const auto& c : cases) {
        const Bgr pixel = Bt709ToBgr(c.y, c.u, c.v);
        EXPECT_EQ((std::vector<int>{pixel.r, pixel.g, pixel.b}), (std::vector<int>{c.r, c.g, c.b}))
            << "Y " << c.y << " U " << c.u << " V " << c.v;
    }
}

// Every Y, U, V combination once: 64 pictures of 512 x 512, where the chroma column is U,
// the chroma row is V and the four luma samples of each 2 x 2 block take four Y values.
TEST(I420ToBgra, EveryYuvCombinationMatchesTheFormula) {
    constexpr uint32_t kSide = 512;
    std::vector<uint8_t> y(kSide * kSide);
    std::vector<uint8_t> u(kSide / 2 * kSide / 2);
    std::vector<uint8_t> v(u.size());
    for (uint32_t row = 0; row < kSide / 2; ++row) {
        for (uint32_t column = 0; column < kSide / 2; ++column) {
            u[row * kSide / 2 + column] = static_cast<uint8_t>(column);
            v[row * kSide / 2 + column] = static_cast<uint8_t>(row);
        }
    }
    std::vector<uint32_t> pixels(kSide * kSide);
    const I420View view{y.data(), u.data(), v.data(), kSide, kSide / 2, kSide / 2};
    for (int picture = 0; picture < 64; ++picture) {
        for (uint32_t row = 0; row < kSide; ++row) {
            for (uint32_t column = 0; column < kSide; ++column) {
                y[row * kSide + column] =
                    static_cast<uint8_t>(4 * picture + 2 * (row % 2) + column % 2);
            }
        }
        I420ToBgra(view, kSide, kSide, pixels.data(), kSide);
        for (uint32_t row = 0; row < kSide; ++row) {
            for (uint32_t column = 0; column < kSide; ++column) {
                const int luma = y[row * kSide + column];
                const int cu = static_cast<int>(column / 2);
                const int cv = static_cast<int>(row / 2);
                const Bgr expected = Bt709ToBgr(luma, cu, cv);
                const Bytes got = BytesOf(pixels[row * kSide + column]);
                ASSERT_TRUE(got.b == expected.b && got.g == expected.g && got.r == expected.r &&
                            got.a == 255)
                    << "Y " << luma << " U " << cu << " V " << cv << ": got " << int{got.b} << ","
                    << int{got.g} << "," << int{got.r} << "," << int{got.a};
            }
        }
    }
}

// Odd sizes, padded strides and an output area narrower than its stride: every pixel comes
// from its own Y and its pair's chroma, and the padding is left alone.
TEST(I420ToBgra, OddSizesAndPaddedStrides) {
    struct Case {
        uint32_t width, height;
        uint32_t padding;  // extra bytes per plane row and extra pixels per output row
    };
    const Case cases[] = {{1, 1, 0}, {3, 5, 0}, {17, 9, 13}, {64, 2, 32}, {1919, 1079, 7}};
    for (const Case& c : cases) {
        const uint32_t chromaWidth = (c.width + 1) / 2;
        const uint32_t chromaHeight = (c.height + 1) / 2;
        const size_t strideY = c.width + c.padding;
        const size_t strideC = chromaWidth + c.padding;
        std::vector<uint8_t> y(strideY * c.height);
        std::vector<uint8_t> u(strideC * chromaHeight);
        std::vector<uint8_t> v(u.size());
        for (size_t i = 0; i < y.size(); ++i) {
            y[i] = static_cast<uint8_t>(i * 7 + 3);
        }
        for (size_t i = 0; i < u.size(); ++i) {
            u[i] = static_cast<uint8_t>(i * 13 + 5);
            v[i] = static_cast<uint8_t>(i * 29 + 11);
        }
        const size_t stridePixels = c.width + c.padding;
        constexpr uint32_t kUntouched = 0x5a5a5a5a;
        std::vector<uint32_t> pixels(stridePixels * c.height, kUntouched);
        const I420View view{y.data(),
                            u.data(),
                            v.data(),
                            static_cast<ptrdiff_t>(strideY),
                            static_cast<ptrdiff_t>(strideC),
                            static_cast<ptrdiff_t>(strideC)};
        I420ToBgra(view, c.width, c.height, pixels.data(), stridePixels);
        for (uint32_t row = 0; row < c.height; ++row) {
            for (uint32_t column = 0; column < stridePixels; ++column) {
                const uint32_t pixel = pixels[row * stridePixels + column];
                if (column >= c.width) {
                    ASSERT_EQ(pixel, kUntouched) << c.width << "x" << c.height << " row " << row;
                    continue;
                }
                const size_t chroma = (row / 2) * strideC + column / 2;
                const Bgr expected = Bt709ToBgr(y[row * strideY + column], u[chroma], v[chroma]);
                const Bytes got = BytesOf(pixel);
                ASSERT_TRUE(got.b == expected.b && got.g == expected.g && got.r == expected.r &&
                            got.a == 255)
                    << c.width << "x" << c.height << " row " << row << " column " << column;
            }
        }
    }
}

}  // namespace
}  // namespace nimbrel
