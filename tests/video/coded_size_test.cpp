/*
 * Checks from tables of calls and expected outcomes how a picture size and rotation become the
 * coded size, and which frame and bit rates are refused with which message.
 */
#include "media/coded_size.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "media/video_capture_options.h"

namespace nimbrel {
namespace {

struct CodedSizeCase {
    uint32_t width, height;
    DisplayRotation rotation;
    CodedSize expected;
};

// 1080x1920 is limited by its height: 1080 * 1080 / 1920 = 607.5, which goes down to the even 606.
// With kRotate90 the sides swap before fitting, so 1920x1080 gives the same 606x1080.
TEST(ComputeCodedSize, FitsIntoFullHdWithoutEnlargingAndKeepsSidesEven) {
    const CodedSizeCase cases[] = {
        {2560, 1440, DisplayRotation::kIdentity, {1920, 1080}},
        {1366, 768, DisplayRotation::kIdentity, {1366, 768}},
        {1080, 1920, DisplayRotation::kIdentity, {606, 1080}},
        {1920, 1080, DisplayRotation::kRotate90, {606, 1080}},
        {3840, 2160, DisplayRotation::kIdentity, {1920, 1080}},
        {1920, 1200, DisplayRotation::kIdentity, {1728, 1080}},
        {3, 3, DisplayRotation::kIdentity, {2, 2}},
        {1080, 1920, DisplayRotation::kRotate90, {1920, 1080}},
        {1365, 767, DisplayRotation::kUnspecified, {1364, 766}},
    };
    for (const CodedSizeCase& c : cases) {
        EXPECT_EQ(ComputeCodedSize(c.width, c.height, c.rotation), c.expected)
            << c.width << "x" << c.height << " r" << static_cast<int>(c.rotation);
    }
}

TEST(CheckVideoCaptureRates, RejectsRatesOutsideTheirRangesFrameRateFirst) {
    struct Case {
        uint32_t frameRate, bitRate;
        const char* error;  // nullptr: accepted
    };
    // The row {0, 99'999} breaks both rules and pins the order of the checks: the frame rate is
    // reported. The accepted rows are the exact ends of both ranges.
    const Case cases[] = {
        {61, 8'000'000, "frame rate must be in [1, 60]"},
        {0, 99'999, "frame rate must be in [1, 60]"},
        {30, 99'999, "video bit rate is out of range"},
        {30, 50'000'001, "video bit rate is out of range"},
        {1, 100'000, nullptr},
        {60, 50'000'000, nullptr},
    };
    for (const Case& c : cases) {
        if (c.error == nullptr) {
            EXPECT_NO_THROW(CheckVideoCaptureRates(c.frameRate, c.bitRate));
            continue;
        }
        try {
            CheckVideoCaptureRates(c.frameRate, c.bitRate);
            // Non-fatal, so the remaining rows still run.
            ADD_FAILURE() << c.frameRate << " / " << c.bitRate << " accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

}  // namespace
}  // namespace nimbrel
