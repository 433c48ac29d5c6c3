#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace nimbrel {

// Re-encodes the image file at the UTF-8 `path` as an upright JPEG for showing on a
// receiver: the first frame only, the EXIF orientation applied, the longer edge shrunk
// to at most `max_edge_px` (never enlarged), alpha flattened, metadata stripped, saved at
// `quality` (0..1). Throws std::runtime_error naming the failed step.
std::vector<std::uint8_t> PreparePhoto(const std::string& path, std::uint32_t max_edge_px,
                                       float quality);

}  // namespace nimbrel
