#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel {

// Re-encodes the image file at the UTF-16 `path` as an upright JPEG with the
// Windows Imaging Component: the first frame only, the EXIF orientation
// applied, the longer edge shrunk to at most `max_edge_px` (never enlarged),
// 24-bit colour (alpha dropped), no metadata, saved at `quality` (0..1).
// Throws std::runtime_error "<step> failed (0x<code>)", "unsupported image
// format (HEIC needs the HEIF extension)", "empty image" or "JPEG encoder
// produced no data".
std::vector<std::uint8_t> PrepareWicPhoto(const std::wstring& path, std::uint32_t max_edge_px,
                                          float quality);

}  // namespace nimbrel
