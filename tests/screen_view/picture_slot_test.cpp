// The hand-over between the decoder thread and the painting thread: padded
// rows arrive packed, a picture taken is always whole, and the painter sees
// pictures newest first, never an older one after a newer.
#include "ui/picture_slot.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

namespace nimbrel {
namespace {

constexpr std::uint32_t kWidth = 64;
constexpr std::uint32_t kHeight = 4;
constexpr std::uint32_t kStride = kWidth * 4 + 12;  // decoder rows carry padding

// A picture whose every pixel byte is `value`, with 0xEE in the row padding.
std::vector<std::uint8_t> PaddedPicture(std::uint8_t value) {
    std::vector<std::uint8_t> rows(static_cast<std::size_t>(kStride) * kHeight, 0xEE);
    for (std::uint32_t row = 0; row < kHeight; ++row) {
        std::fill_n(rows.begin() + row * kStride, kWidth * 4, value);
    }
    return rows;
}

bool Uniform(const SlotPicture& picture, std::uint8_t value) {
    return picture.pixels.size() == static_cast<std::size_t>(kWidth) * 4 * kHeight &&
           std::all_of(picture.pixels.begin(), picture.pixels.end(),
                       [value](std::uint8_t byte) { return byte == value; });
}

TEST(PictureSlot, NewestWinsAndOneRedrawIsAskedForUntilTaken) {
    PictureSlot slot;
    SlotPicture shown;
    EXPECT_FALSE(slot.Take(shown));
    EXPECT_TRUE(slot.Put(kWidth, kHeight, kStride, PaddedPicture(1).data()));
    EXPECT_FALSE(slot.Put(kWidth, kHeight, kStride, PaddedPicture(2).data()));
    EXPECT_FALSE(slot.Put(kWidth, kHeight, kStride, PaddedPicture(3).data()));
    ASSERT_TRUE(slot.Take(shown));
    EXPECT_EQ(shown.sequence, 3u);
    EXPECT_TRUE(Uniform(shown, 3));
    EXPECT_FALSE(slot.Take(shown)) << "the same picture handed over twice";

    // After a take the next picture asks for a redraw again; one dropped by
    // Clear is never shown.
    EXPECT_TRUE(slot.Put(kWidth, kHeight, kStride, PaddedPicture(4).data()));
    slot.Clear();
    EXPECT_FALSE(slot.Take(shown));
    EXPECT_EQ(shown.sequence, 3u);
    const PictureSlot::Counts counts = slot.counts();
    EXPECT_EQ(counts.put, 4u);
    EXPECT_EQ(counts.taken, 1u);
    EXPECT_EQ(counts.redraws_requested, 2u);
}

TEST(PictureSlot, PicturesTakenWhileBeingReplacedAreWholeAndInOrder) {
    constexpr std::uint64_t kPictures = 3000;
    PictureSlot slot;
    std::atomic<bool> done{false};
    std::thread decoder([&] {
        for (std::uint64_t n = 1; n <= kPictures; ++n) {
            slot.Put(kWidth, kHeight, kStride, PaddedPicture(static_cast<std::uint8_t>(n)).data());
        }
        done = true;
    });
    SlotPicture shown;
    std::uint64_t last = 0;
    bool whole = true;
    while (!done.load() || last < kPictures) {
        if (slot.Take(shown)) {
            whole = whole && Uniform(shown, static_cast<std::uint8_t>(shown.sequence));
            ASSERT_GT(shown.sequence, last);
            last = shown.sequence;
        }
    }
    decoder.join();
    EXPECT_TRUE(whole) << "a picture was taken while being written";
    EXPECT_EQ(last, kPictures);
}

}  // namespace
}  // namespace nimbrel
