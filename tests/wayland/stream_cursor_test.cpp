// The pointer a PipeWire stream carries as metadata, drawn into the picture: a buffer is
// built by hand with the metadata laid out as the compositor lays it out.
#include "platform/linux/stream_cursor.h"

#include <gtest/gtest.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <array>
#include <cstring>
#include <ostream>
#include <vector>

namespace nimbrel {
namespace {

constexpr int kWidth = 16;  // the picture
constexpr int kHeight = 12;
constexpr std::uint8_t kGrey = 0x40;

// One buffer whose only metadata is a pointer: header, bitmap header, then a 2 x 2 image.
class CursorBuffer {
  public:
    CursorBuffer(int x, int y, int hotspot_x, int hotspot_y, spa_video_format format,
                 const std::array<std::uint8_t, 16>& pixels)
        : bytes_(sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + pixels.size()) {
        auto* cursor = reinterpret_cast<spa_meta_cursor*>(bytes_.data());
        cursor->id = 1;
        cursor->position = {x, y};
        cursor->hotspot = {hotspot_x, hotspot_y};
        cursor->bitmap_offset = sizeof(spa_meta_cursor);
        auto* bitmap = reinterpret_cast<spa_meta_bitmap*>(bytes_.data() + sizeof(spa_meta_cursor));
        bitmap->format = format;
        bitmap->size = {2, 2};
        bitmap->stride = 8;
        bitmap->offset = sizeof(spa_meta_bitmap);
        std::memcpy(bytes_.data() + sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap),
                    pixels.data(), pixels.size());
        meta_ = {SPA_META_Cursor, static_cast<std::uint32_t>(bytes_.size()), bytes_.data()};
        buffer_.n_metas = 1;
        buffer_.metas = &meta_;
    }

    spa_meta_cursor& cursor() { return *reinterpret_cast<spa_meta_cursor*>(bytes_.data()); }
    spa_meta_bitmap& bitmap() {
        return *reinterpret_cast<spa_meta_bitmap*>(bytes_.data() + sizeof(spa_meta_cursor));
    }
    const spa_buffer* get() const { return &buffer_; }

  private:
    std::vector<std::uint8_t> bytes_;
    spa_meta meta_{};
    spa_buffer buffer_{};
};

std::vector<std::uint8_t> GreyPicture() {
    std::vector<std::uint8_t> picture(kWidth * kHeight * 4, kGrey);
    return picture;
}

// Blue, green, red of the picture's pixel.
std::array<int, 3> At(const std::vector<std::uint8_t>& picture, int x, int y) {
    const std::uint8_t* pixel = &picture[(static_cast<std::size_t>(y) * kWidth + x) * 4];
    return {pixel[0], pixel[1], pixel[2]};
}

// The 2 x 2 image in each byte order: top-left opaque red, top-right half-transparent
// blue, bottom-left transparent, bottom-right opaque white.
struct FormatCase {
    const char* name;
    spa_video_format format;
    std::array<std::uint8_t, 16> pixels;
};

void PrintTo(const FormatCase& c, std::ostream* out) {
    *out << c.name;
}

class StreamCursorFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(StreamCursorFormatTest, DrawsThePointerWithItsHotspotAtThePosition) {
    const FormatCase& c = GetParam();
    // The hotspot (1, 1) at (6, 4): the image's top-left lands on (5, 3).
    CursorBuffer buffer(6, 4, 1, 1, c.format, c.pixels);
    StreamCursor cursor;
    ASSERT_TRUE(cursor.Take(buffer.get()));
    ASSERT_TRUE(cursor.visible());
    std::vector<std::uint8_t> picture = GreyPicture();
    cursor.Draw(picture.data(), kWidth, kHeight);

    EXPECT_EQ(At(picture, 5, 3), (std::array<int, 3>{0, 0, 255}));  // red
    EXPECT_EQ(At(picture, 6, 3),
              (std::array<int, 3>{(255 * 128 + kGrey * 127 + 127) / 255, (kGrey * 127 + 127) / 255,
                                  (kGrey * 127 + 127) / 255}));               // blue, half
    EXPECT_EQ(At(picture, 5, 4), (std::array<int, 3>{kGrey, kGrey, kGrey}));  // see-through
    EXPECT_EQ(At(picture, 6, 4), (std::array<int, 3>{255, 255, 255}));        // white
    EXPECT_EQ(At(picture, 4, 3), (std::array<int, 3>{kGrey, kGrey, kGrey}));  // outside
    EXPECT_EQ(At(picture, 7, 4), (std::array<int, 3>{kGrey, kGrey, kGrey}));
}

INSTANTIATE_TEST_SUITE_P(
    ByteOrders, StreamCursorFormatTest,
    ::testing::Values(FormatCase{"BGRA",
                                 SPA_VIDEO_FORMAT_BGRA,
                                 {0, 0, 255, 255, 255, 0, 0, 128, 9, 9, 9, 0, 255, 255, 255, 255}},
                      FormatCase{"RGBA",
                                 SPA_VIDEO_FORMAT_RGBA,
                                 {255, 0, 0, 255, 0, 0, 255, 128, 9, 9, 9, 0, 255, 255, 255, 255}},
                      FormatCase{"ARGB",
                                 SPA_VIDEO_FORMAT_ARGB,
                                 {255, 255, 0, 0, 128, 0, 0, 255, 0, 9, 9, 9, 255, 255, 255, 255}},
                      FormatCase{"ABGR",
                                 SPA_VIDEO_FORMAT_ABGR,
                                 {255, 0, 0, 255, 128, 255, 0, 0, 0, 9, 9, 9, 255, 255, 255, 255}}),
    [](const ::testing::TestParamInfo<FormatCase>& info) { return std::string(info.param.name); });

constexpr std::array<std::uint8_t, 16> kWhite = {255, 255, 255, 255, 255, 255, 255, 255,
                                                 255, 255, 255, 255, 255, 255, 255, 255};

// Half the pointer beyond the top-left corner, then beyond the bottom-right one: only
// the part inside is drawn, and nothing is written outside the picture.
TEST(StreamCursorTest, APointerAtTheEdgeIsClipped) {
    StreamCursor cursor;
    std::vector<std::uint8_t> picture = GreyPicture();
    picture.resize(picture.size() + 64, 0x77);  // a guard after the last row
    ASSERT_TRUE(cursor.Take(CursorBuffer(0, 0, 1, 1, SPA_VIDEO_FORMAT_BGRA, kWhite).get()));
    cursor.Draw(picture.data(), kWidth, kHeight);
    EXPECT_EQ(At(picture, 0, 0), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(At(picture, 1, 0), (std::array<int, 3>{kGrey, kGrey, kGrey}));
    EXPECT_EQ(At(picture, kWidth - 1, 0), (std::array<int, 3>{kGrey, kGrey, kGrey}));

    ASSERT_TRUE(cursor.Take(
        CursorBuffer(kWidth - 1, kHeight - 1, 0, 0, SPA_VIDEO_FORMAT_BGRA, kWhite).get()));
    cursor.Draw(picture.data(), kWidth, kHeight);
    EXPECT_EQ(At(picture, kWidth - 1, kHeight - 1), (std::array<int, 3>{255, 255, 255}));
    EXPECT_EQ(At(picture, 0, kHeight - 1), (std::array<int, 3>{kGrey, kGrey, kGrey}));
    for (std::size_t i = kWidth * kHeight * 4; i < picture.size(); ++i) {
        ASSERT_EQ(picture[i], 0x77) << i;
    }
}

// A hidden pointer is drawn no more; a buffer without pointer metadata changes nothing;
// an image whose pixels lie beyond the metadata is not read, and the last image stays.
TEST(StreamCursorTest, HiddenMissingAndDamagedMetadata) {
    StreamCursor cursor;
    CursorBuffer shown(6, 4, 0, 0, SPA_VIDEO_FORMAT_BGRA, kWhite);
    ASSERT_TRUE(cursor.Take(shown.get()));

    spa_buffer bare{};
    EXPECT_FALSE(cursor.Take(&bare));
    EXPECT_TRUE(cursor.visible());

    CursorBuffer damaged(2, 2, 0, 0, SPA_VIDEO_FORMAT_BGRA, {});
    damaged.bitmap().size = {64, 64};  // far more pixels than the metadata holds
    damaged.bitmap().stride = 256;
    ASSERT_TRUE(cursor.Take(damaged.get()));
    std::vector<std::uint8_t> picture = GreyPicture();
    cursor.Draw(picture.data(), kWidth, kHeight);
    EXPECT_EQ(At(picture, 2, 2), (std::array<int, 3>{255, 255, 255}));  // the last image, moved

    CursorBuffer hidden(6, 4, 0, 0, SPA_VIDEO_FORMAT_BGRA, kWhite);
    hidden.cursor().id = 0;
    EXPECT_TRUE(cursor.Take(hidden.get()));
    EXPECT_FALSE(cursor.visible());
    EXPECT_FALSE(cursor.Take(hidden.get()));  // still hidden: nothing changed
}

}  // namespace
}  // namespace nimbrel
