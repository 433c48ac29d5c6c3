/*
 * Paints a synthetic 640x360 picture into the caller's YUV 4:2:0 frame, one animation step per
 * Draw, without reading a real screen.
 */
#include <cstring>

#include "screen_source.h"

namespace nimbrel::receiver {
namespace {

class TestPattern final : public ScreenSource {
  public:
    int width() const override { return 640; }
    int height() const override { return 360; }
    const char* label() const override { return "test-pattern"; }

    void Draw(AVFrame* yuv) override {
        // Eight vertical bars of rising luma, and a white bar moving right.
        const int moving_x = static_cast<int>((step_++ * 8) % static_cast<unsigned>(width()));
        for (int y = 0; y < height(); ++y) {
            std::uint8_t* row = yuv->data[0] + static_cast<std::ptrdiff_t>(y) * yuv->linesize[0];
            for (int x = 0; x < width(); ++x) {
                // The bar's left edge moves 8 pixels a picture and is back at 0 after 80 pictures.
                // At 632 only 8 of its 32 columns fit.
                const bool moving = x >= moving_x && x < moving_x + 32;
                // x = 80 lies in bar 1, luma 43; x = 639 in bar 7, luma 205, still darker than the
                // white bar.
                row[x] = moving ? 235 : static_cast<std::uint8_t>(16 + (x * 8 / width()) * 27);
            }
        }
        for (int plane = 1; plane < 3; ++plane) {
            for (int y = 0; y < height() / 2; ++y) {
                // Filled row by row, as linesize may be larger than the visible width.
                std::memset(
                    yuv->data[plane] + static_cast<std::ptrdiff_t>(y) * yuv->linesize[plane],
                    plane == 1 ? 96 : 160, static_cast<std::size_t>(width() / 2));
            }
        }
    }

  private:
    unsigned step_ = 0;
};

}  // namespace

std::unique_ptr<ScreenSource> MakeTestPattern() {
    return std::make_unique<TestPattern>();
}

}  // namespace nimbrel::receiver
