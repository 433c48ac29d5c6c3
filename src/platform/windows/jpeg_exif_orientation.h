#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace nimbrel {

// The orientation (tag 274 of the first image directory) in the EXIF block
// of a JPEG file's head: nothing when the bytes are no JPEG, have no EXIF
// block before the image data, or the tag is missing, not a SHORT or LONG, or
// outside 1..8. For decoders that do not expose a JPEG's metadata.
std::optional<int> JpegExifOrientation(std::span<const std::uint8_t> head);

}  // namespace nimbrel
