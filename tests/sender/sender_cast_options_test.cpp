/*
 * Checks which label, frame rate and bit rate each quality value gives, and what default cast
 * options equal.
 */
#include "sender/sender_cast_options.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

TEST(SenderCastOptionsTest, QualityPresetsWithUnknownValuesAsBalanced) {
    struct Case {
        std::uint8_t quality;
        std::string_view label;
        std::int32_t frame_rate_fps;
        std::int32_t bit_rate_bps;
    };
    // 7 and 255 have no preset of their own and must give the same result as 1.
    for (const Case& c : {Case{0, "Smooth", 30, 4'000'000}, Case{1, "Balanced", 60, 8'000'000},
                          Case{2, "Ultra", 60, 12'000'000}, Case{7, "Balanced", 60, 8'000'000},
                          Case{255, "Balanced", 60, 8'000'000}}) {
        const QualityPreset preset = QualityPresetFor(c.quality);
        // Cast to int because a std::uint8_t would be printed as a character.
        EXPECT_EQ(preset.label, c.label) << int(c.quality);
        EXPECT_EQ(preset.frame_rate_fps, c.frame_rate_fps) << int(c.quality);
        EXPECT_EQ(preset.bit_rate_bps, c.bit_rate_bps) << int(c.quality);
    }
    EXPECT_EQ(SenderCastOptions{}, (SenderCastOptions{1, 1, 1, 1, 1}));
}

}  // namespace
}  // namespace nimbrel
