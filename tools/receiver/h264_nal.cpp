/*
 * Cuts an Annex B stream into NAL units by searching for start codes. Each unit runs from its own
 * start code to the next one, or to the end of the data. Units are views into the caller's bytes,
 * which must outlive them.
 */
#include "h264_nal.h"

namespace nimbrel::receiver {
namespace {

// Position and length of the next start code at or after `from`; length 0 if none.
std::pair<std::size_t, std::size_t> NextStartCode(std::span<const std::uint8_t> bytes,
                                                  std::size_t from) {
    for (std::size_t i = from; i + 3 <= bytes.size(); ++i) {
        if (bytes[i] == 0 && bytes[i + 1] == 0) {
            if (bytes[i + 2] == 1) {
                // A zero before 00 00 01 belongs to a four-byte start code.
                if (i > from && bytes[i - 1] == 0) {
                    // In 00 00 00 01 65 the match is at i = 1, so this returns position 0 and
                    // length 4. The test i > from keeps the look back inside the searched range.
                    return {i - 1, 4};
                }
                return {i, 3};
            }
        }
    }
    return {bytes.size(), 0};
}

}  // namespace

bool StartsWithStartCode(std::span<const std::uint8_t> bytes) {
    if (bytes.size() >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) {
        return true;
    }
    return bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
}

std::vector<NalUnit> SplitAnnexB(std::span<const std::uint8_t> bytes) {
    std::vector<NalUnit> units;
    auto [start, length] = NextStartCode(bytes, 0);
    while (length != 0) {
        const std::size_t header = start + length;
        const auto [next, next_length] = NextStartCode(bytes, header);
        // Two start codes in a row leave no header byte between them, so no unit is made.
        if (header < next) {
            // The low five bits are the type: 0x65 gives 5, an IDR slice.
            units.push_back(NalUnit{static_cast<std::uint8_t>(bytes[header] & 0x1F),
                                    bytes.subspan(start, next - start)});
        }
        start = next;
        length = next_length;
    }
    return units;
}

bool HasIdrSlice(std::span<const std::uint8_t> access_unit) {
    for (const NalUnit& unit : SplitAnnexB(access_unit)) {
        if (unit.type == kNalIdrSlice) {
            return true;
        }
    }
    return false;
}

}  // namespace nimbrel::receiver
