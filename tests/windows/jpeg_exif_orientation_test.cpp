// The orientation read from a JPEG's EXIF block, in both byte orders and with
// the blocks that must give nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/windows/jpeg_exif_orientation.h"

namespace nimbrel {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Appends the lowest bytes of the value: 274 (0x0112) in two bytes is 12 01 in little endian and
// 01 12 in big endian.
void Put(Bytes& out, std::uint32_t value, int bytes, bool little_endian) {
    for (int i = 0; i < bytes; ++i) {
        const int shift = 8 * (little_endian ? i : bytes - 1 - i);
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// SOI, a COM segment, APP1 with one directory entry (tag, type, value), SOS.
Bytes Jpeg(bool little_endian, std::uint16_t tag, std::uint16_t type, std::uint32_t value) {
    Bytes tiff = little_endian ? Bytes{'I', 'I'} : Bytes{'M', 'M'};
    Put(tiff, 42, 2, little_endian);
    // The directory starts at offset 8, right after the byte order mark, the 42 and this offset
    // itself.
    Put(tiff, 8, 4, little_endian);
    Put(tiff, 1, 2, little_endian);
    Put(tiff, tag, 2, little_endian);
    Put(tiff, type, 2, little_endian);
    Put(tiff, 1, 4, little_endian);
    // A SHORT fills the first half of the four-byte value field in either byte order, so a big
    // endian 8 is 00 08 00 00.
    if (type == 3) {
        Put(tiff, value, 2, little_endian);
        Put(tiff, 0, 2, little_endian);
    } else {
        Put(tiff, value, 4, little_endian);
    }
    Put(tiff, 0, 4, little_endian);
    Bytes jpeg = {0xFF, 0xD8, 0xFF, 0xFE, 0x00, 0x04, 'h', 'i', 0xFF, 0xE1};
    // The length counts its own 2 bytes, the 6 of the Exif header and the 26 of the TIFF block, 34
    // in all, and is big endian whatever the TIFF order.
    const std::size_t length = 2 + 6 + tiff.size();
    Put(jpeg, static_cast<std::uint32_t>(length), 2, false);
    // The explicit 6 keeps the two zero bytes, where the literal alone would stop at the first.
    for (char c : std::string("Exif\0\0", 6)) {
        jpeg.push_back(static_cast<std::uint8_t>(c));
    }
    jpeg.insert(jpeg.end(), tiff.begin(), tiff.end());
    jpeg.insert(jpeg.end(), {0xFF, 0xDA, 0x00, 0x02});
    return jpeg;
}

struct OrientationCase {
    const char* what;
    Bytes head;
    std::optional<int> orientation;
};

TEST(JpegExifOrientation, ReadsTheTagAndRejectsWhatIsNotAnOrientation) {
    Bytes truncated = Jpeg(true, 274, 3, 6);
    // Drops the 4 bytes of SOS, the 4 of the next directory offset and the 4 of the value, so the
    // entry ends after its count while the segment length still says 34.
    truncated.resize(truncated.size() - 12);
    const OrientationCase cases[] = {
        {"little endian SHORT", Jpeg(true, 274, 3, 6), 6},
        {"big endian SHORT", Jpeg(false, 274, 3, 8), 8},
        {"LONG", Jpeg(true, 274, 4, 3), 3},
        {"out of range", Jpeg(true, 274, 3, 9), std::nullopt},
        {"other type", Jpeg(true, 274, 2, 6), std::nullopt},
        {"other tag", Jpeg(true, 275, 3, 6), std::nullopt},
        {"cut inside the block", truncated, std::nullopt},
        {"not a JPEG", Bytes{'P', '6', ' ', '1'}, std::nullopt},
        {"no EXIF before the image data", Bytes{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02}, std::nullopt},
    };
    for (const OrientationCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(JpegExifOrientation(c.head), c.orientation);
    }
}

}  // namespace
}  // namespace nimbrel
