#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace nimbrel::protocol {

// Big-endian readers. The caller has checked that `bytes` holds the field at
// `offset`; these never check bounds themselves.
inline std::uint16_t LoadU16(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return static_cast<std::uint16_t>((bytes[offset] << 8) | bytes[offset + 1]);
}

inline std::uint32_t LoadU32(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (static_cast<std::uint32_t>(LoadU16(bytes, offset)) << 16) | LoadU16(bytes, offset + 2);
}

inline std::uint64_t LoadU64(std::span<const std::uint8_t> bytes, std::size_t offset) {
    return (static_cast<std::uint64_t>(LoadU32(bytes, offset)) << 32) | LoadU32(bytes, offset + 4);
}

inline std::string LoadText(std::span<const std::uint8_t> bytes) {
    return std::string(bytes.begin(), bytes.end());
}

}  // namespace nimbrel::protocol
