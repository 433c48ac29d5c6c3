#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace nimbrel::protocol {

// Big-endian writers shared by every payload builder. Each appends to `out`.
void AppendU8(std::vector<std::uint8_t>& out, std::uint8_t value);
void AppendU16(std::vector<std::uint8_t>& out, std::uint16_t value);
void AppendU32(std::vector<std::uint8_t>& out, std::uint32_t value);
// The high 32 bits, then the low 32 bits.
void AppendU64(std::vector<std::uint8_t>& out, std::uint64_t value);
void AppendBytes(std::vector<std::uint8_t>& out, std::span<const std::uint8_t> bytes);
void AppendText(std::vector<std::uint8_t>& out, std::string_view text);

}  // namespace nimbrel::protocol
