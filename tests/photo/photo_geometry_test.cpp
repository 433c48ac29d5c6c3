#include "platform/linux/photo_geometry.h"

#include <gtest/gtest.h>

namespace nimbrel {
namespace {

struct FitCase {
    EdgeSize upright;
    std::uint32_t max_edge_px;
    EdgeSize expected;
};

TEST(FitLongerEdge, ScalesBothEdgesByTheLongerOnesFactor) {
    const FitCase cases[] = {
        {{4000, 3000}, 1920, {1920, 1440}},
        {{3000, 4000}, 1920, {1440, 1920}},
        {{1000, 3000}, 1920, {640, 1920}},
        {{1920, 1080}, 1920, {1920, 1080}},  // equal to the limit: untouched
        {{1921, 1080}, 1920, {1920, 1079}},  // 1079.44 rounds down
        {{1, 5000}, 1920, {1, 1920}},        // 0.384 raised to one pixel
        {{10, 4000}, 1000, {3, 1000}},       // 2.5 rounds away from zero
        {{6, 4000}, 1000, {2, 1000}},        // 1.5 rounds away from zero
        {{800, 600}, 1920, {800, 600}},      // never enlarged
        {{4000, 3000}, 0, {1, 1}},
    };
    for (const auto& c : cases) {
        const EdgeSize got = FitLongerEdge(c.upright, c.max_edge_px);
        EXPECT_EQ(got, c.expected)
            << c.upright.width_px << "x" << c.upright.height_px << " limit " << c.max_edge_px
            << " gave " << got.width_px << "x" << got.height_px;
    }
}

}  // namespace
}  // namespace nimbrel
