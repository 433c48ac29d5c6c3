/*
 * Decodes video units and reduces each picture to its size and mean luma. The callback given to
 * the decoder stores its result in picture_, which Decode clears beforehand and hands out
 * afterwards.
 */
#include "luma_decoder.h"

#include <utility>

namespace nimbrel::receiver {

LumaDecoder::LumaDecoder()
    : decoder_([this](std::uint32_t width, std::uint32_t height, std::uint32_t stride_bytes,
                      const std::uint8_t* pixels) {
          // If one unit yields several pictures, the last one wins.
          picture_ = DecodedPicture{static_cast<int>(width), static_cast<int>(height),
                                    MeanLuma(width, height, stride_bytes, pixels)};
      }) {}

void LumaDecoder::Configure(const protocol::ScreenViewConfig& config) {
    decoder_.Configure(config);
}

std::optional<DecodedPicture> LumaDecoder::Decode(std::span<const std::uint8_t> access_unit,
                                                  std::int64_t pts_us, bool key_frame) {
    picture_.reset();
    decoder_.Decode(access_unit.data(), access_unit.size(), static_cast<std::uint64_t>(pts_us),
                    key_frame);
    return std::exchange(picture_, std::nullopt);
}

double MeanLuma(std::uint32_t width, std::uint32_t height, std::uint32_t stride_bytes,
                const std::uint8_t* bgra) {
    const std::uint64_t pixels = std::uint64_t{width} * height;
    if (pixels == 0) {
        return 0.0;
    }
    std::uint64_t sum = 0;
    for (std::uint32_t row = 0; row < height; ++row) {
        // Rows are found by stride, which may exceed four bytes per pixel times the width.
        const std::uint8_t* pixel = bgra + std::size_t{stride_bytes} * row;
        for (std::uint32_t column = 0; column < width; ++column, pixel += 4) {
            // Bytes lie in the order B, G, R, A, and 128 rounds the division. White gives 56228 >>
            // 8 = 219, plus 16 is 235; black gives 16.
            sum += 16 + ((47u * pixel[2] + 157u * pixel[1] + 16u * pixel[0] + 128u) >> 8);
        }
    }
    return static_cast<double>(sum) / static_cast<double>(pixels);
}

}  // namespace nimbrel::receiver
