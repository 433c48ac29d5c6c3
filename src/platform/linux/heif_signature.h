#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrel {

// True when the bytes start like an ISO base media file whose brands name a HEIF still
// image (HEIC, HEIF or AVIF).
bool LooksLikeHeif(const std::uint8_t* bytes, std::size_t size);

}  // namespace nimbrel
