// Walking H.264 Annex B byte streams: start codes, NAL unit types.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel::receiver {

inline constexpr std::uint8_t kNalIdrSlice = 5;
inline constexpr std::uint8_t kNalSps = 7;
inline constexpr std::uint8_t kNalPps = 8;

struct NalUnit {
    std::uint8_t type = 0;
    std::span<const std::uint8_t> bytes;  // start code included
};

// True when the bytes begin with 00 00 01 or 00 00 00 01.
bool StartsWithStartCode(std::span<const std::uint8_t> bytes);

// The NAL units of an Annex B stream, each with its own start code. Bytes before
// the first start code are not part of any unit.
std::vector<NalUnit> SplitAnnexB(std::span<const std::uint8_t> bytes);

// True when the access unit holds an IDR slice.
bool HasIdrSlice(std::span<const std::uint8_t> access_unit);

}  // namespace nimbrel::receiver
