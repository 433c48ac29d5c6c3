/*
 * Walks the segments of a JPEG head up to the EXIF block, then searches the first TIFF directory
 * inside it for the orientation. Offsets within the block count from the TIFF header, not from the
 * file start, so the block is cut out before TiffReader sees it. A read past the end gives an
 * empty optional, which ends as no result.
 */
#include "platform/windows/jpeg_exif_orientation.h"

#include <cstring>

namespace nimbrel {
namespace {

// Reads the TIFF structure of an EXIF block in its own byte order; every read
// is bounds-checked and gives nothing past the end.
class TiffReader {
  public:
    explicit TiffReader(std::span<const std::uint8_t> tiff) : tiff_(tiff) {}

    // Must run before the other reads, since it sets the byte order they use; the 42 is already
    // read in that order.
    bool ReadByteOrder() {
        if (tiff_.size() < 8) {
            return false;
        }
        little_endian_ = tiff_[0] == 'I' && tiff_[1] == 'I';
        const bool big_endian = tiff_[0] == 'M' && tiff_[1] == 'M';
        return (little_endian_ || big_endian) && U16(2) == std::optional<std::uint32_t>(42);
    }

    std::optional<std::uint32_t> U16(std::size_t at) const { return Unsigned(at, 2); }
    std::optional<std::uint32_t> U32(std::size_t at) const { return Unsigned(at, 4); }

  private:
    std::optional<std::uint32_t> Unsigned(std::size_t at, std::size_t bytes) const {
        // Testing at first keeps the subtraction from wrapping around when at lies past the end.
        if (at > tiff_.size() || tiff_.size() - at < bytes) {
            return std::nullopt;
        }
        std::uint32_t value = 0;
        for (std::size_t i = 0; i < bytes; ++i) {
            // Takes the most significant byte first: 06 00 in little-endian and 00 06 in
            // big-endian both give 6.
            const std::uint32_t byte = tiff_[at + (little_endian_ ? bytes - 1 - i : i)];
            value = (value << 8) | byte;
        }
        return value;
    }

    std::span<const std::uint8_t> tiff_;
    bool little_endian_ = false;
};

std::optional<int> OrientationInTiff(std::span<const std::uint8_t> tiff) {
    constexpr std::uint32_t kOrientationTag = 274;
    constexpr std::uint32_t kShort = 3;
    constexpr std::uint32_t kLong = 4;
    TiffReader reader(tiff);
    if (!reader.ReadByteOrder()) {
        return std::nullopt;
    }
    const std::optional<std::uint32_t> directory = reader.U32(4);
    const std::optional<std::uint32_t> count = directory ? reader.U16(*directory) : std::nullopt;
    if (!count) {
        return std::nullopt;
    }
    for (std::uint32_t entry = 0; entry < *count; ++entry) {
        // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 1 starts at
        // 22.
        const std::size_t at = std::size_t{*directory} + 2 + std::size_t{entry} * 12;
        if (reader.U16(at) != std::optional<std::uint32_t>(kOrientationTag)) {
            continue;
        }
        const std::optional<std::uint32_t> type = reader.U16(at + 2);
        std::optional<std::uint32_t> value;
        if (type == kShort) {
            value = reader.U16(at + 8);
        } else if (type == kLong) {
            value = reader.U32(at + 8);
        }
        if (value && *value >= 1 && *value <= 8) {
            return static_cast<int>(*value);
        }
        // The first orientation entry decides, even when its value is unusable.
        return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace

std::optional<int> JpegExifOrientation(std::span<const std::uint8_t> head) {
    constexpr std::uint8_t kApp1 = 0xE1;
    constexpr std::uint8_t kStartOfScan = 0xDA;
    if (head.size() < 4 || head[0] != 0xFF || head[1] != 0xD8) {
        return std::nullopt;
    }
    std::size_t at = 2;
    while (at + 4 <= head.size() && head[at] == 0xFF) {
        const std::uint8_t marker = head[at + 1];
        if (marker == kStartOfScan) {
            return std::nullopt;
        }
        // The length counts its own two bytes but not the marker: 16 at offset 2 gives a 14-byte
        // body starting at 6, and the next marker is at 20.
        const std::size_t length = (std::size_t{head[at + 2]} << 8) | head[at + 3];
        if (length < 2 || at + 2 + length > head.size()) {
            return std::nullopt;
        }
        const std::span<const std::uint8_t> body = head.subspan(at + 4, length - 2);
        if (marker == kApp1 && body.size() >= 6 && std::memcmp(body.data(), "Exif\0\0", 6) == 0) {
            return OrientationInTiff(body.subspan(6));
        }
        at += 2 + length;
    }
    return std::nullopt;
}

}  // namespace nimbrel
