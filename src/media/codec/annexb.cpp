/*
 * Converts H.264 encoder output to Annex B form and looks into it for parameter sets and picture
 * data. ForEachNal does the splitting for the three functions that scan Annex B bytes, while
 * ToAnnexB and ReadAvcDecoderConfig walk length-prefixed data themselves. Parameter sets pass
 * through StoreIfEmpty, which keeps the first SPS and the first PPS until the caller empties them.
 */
#include "media/codec/annexb.h"

namespace nimbrel {
namespace {

constexpr uint8_t kNalTypeMask = 0x1F;
constexpr uint8_t kNalIdr = 5;
constexpr uint8_t kNalSps = 7;
constexpr uint8_t kNalPps = 8;

// Calls visit(unit) for every NAL unit of Annex B bytes, the unit running from the byte
// after its start code to the next start code or the end. Stops when visit returns true.
template <typename Visit>
bool ForEachNal(std::span<const uint8_t> bytes, Visit visit) {
    const size_t size = bytes.size();
    size_t unit_start = 0;
    bool in_unit = false;
    size_t i = 0;
    while (i + 3 <= size) {
        if (bytes[i] == 0 && bytes[i + 1] == 0 && bytes[i + 2] == 1) {
            if (in_unit) {
                // A 4-byte start code leaves its leading zero at the end of the unit.
                size_t unit_end = i;
                if (unit_end > unit_start && bytes[unit_end - 1] == 0) {
                    --unit_end;
                }
                if (visit(bytes.subspan(unit_start, unit_end - unit_start))) {
                    return true;
                }
            }
            i += 3;
            unit_start = i;
            in_unit = true;
            continue;
        }
        ++i;
    }
    // The last unit has no following start code; a start code at the very end adds no unit.
    if (in_unit && unit_start < size) {
        return visit(bytes.subspan(unit_start));
    }
    return false;
}

uint8_t NalType(std::span<const uint8_t> unit) {
    // The low five bits hold the type: 0x67 gives 7 (SPS), 0x65 gives 5 (IDR). An empty unit gives
    // 0, which matches none of the types looked for.
    return unit.empty() ? 0 : static_cast<uint8_t>(unit[0] & kNalTypeMask);
}

void StoreWithStartCode(std::span<const uint8_t> unit, std::vector<uint8_t>& into) {
    into = {0, 0, 0, 1};
    into.insert(into.end(), unit.begin(), unit.end());
}

void StoreIfEmpty(std::span<const uint8_t> unit, ParameterSets& sets) {
    const uint8_t type = NalType(unit);
    if (type == kNalSps && sets.sps.empty()) {
        StoreWithStartCode(unit, sets.sps);
    } else if (type == kNalPps && sets.pps.empty()) {
        StoreWithStartCode(unit, sets.pps);
    }
}

}  // namespace

bool StartsWithStartCode(std::span<const uint8_t> bytes) {
    if (bytes.size() >= 3 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 1) {
        return true;
    }
    return bytes.size() >= 4 && bytes[0] == 0 && bytes[1] == 0 && bytes[2] == 0 && bytes[3] == 1;
}

std::vector<uint8_t> ToAnnexB(std::span<const uint8_t> output, int nal_length_size) {
    if (StartsWithStartCode(output)) {
        return {output.begin(), output.end()};
    }
    if (nal_length_size < 1 || nal_length_size > 4) {
        return {};
    }
    std::vector<uint8_t> result;
    // Four-byte lengths are replaced one for one; shorter ones grow by up to 3 bytes a unit, for
    // which 16 leaves a little room.
    result.reserve(output.size() + 16);
    size_t offset = 0;
    const size_t length_bytes = static_cast<size_t>(nal_length_size);
    while (offset < output.size()) {
        if (output.size() - offset < length_bytes) {
            return {};
        }
        size_t length = 0;
        for (size_t k = 0; k < length_bytes; ++k) {
            // Big-endian: bytes 00 00 02 10 make 528.
            length = (length << 8) | output[offset + k];
        }
        offset += length_bytes;
        // Compared with the bytes left, so no sum can overflow. One bad length discards the units
        // already converted too, and the caller gets an empty result.
        if (length == 0 || length > output.size() - offset) {
            return {};
        }
        result.insert(result.end(), {0, 0, 0, 1});
        result.insert(result.end(), output.begin() + static_cast<ptrdiff_t>(offset),
                      output.begin() + static_cast<ptrdiff_t>(offset + length));
        offset += length;
    }
    return result;
}

void ExtractParameterSets(std::span<const uint8_t> annex_b, ParameterSets& sets) {
    ForEachNal(annex_b, [&](std::span<const uint8_t> unit) {
        StoreIfEmpty(unit, sets);
        return false;
    });
}

// Returns the size in bytes of the length prefixes, 1 to 4, or 0 when the record is too short or
// not version 1. Entries cut off at the end do not change the result, and sets stored before the
// cut stay.
int ReadAvcDecoderConfig(std::span<const uint8_t> record, ParameterSets& sets) {
    if (record.size() <= 6 || record[0] != 1) {
        return 0;
    }
    // The low two bits hold the size minus one: 0xFF gives 3 + 1 = 4.
    const int nal_length_size = (record[4] & 3) + 1;
    size_t offset = 6;
    // Reads `count` entries of a 16-bit length and that many bytes; false when one does
    // not fit.
    auto read_entries = [&](size_t count) {
        for (size_t k = 0; k < count; ++k) {
            if (record.size() - offset < 2) {
                return false;
            }
            const size_t length = (size_t{record[offset]} << 8) | record[offset + 1];
            offset += 2;
            if (length > record.size() - offset) {
                return false;
            }
            StoreIfEmpty(record.subspan(offset, length), sets);
            offset += length;
        }
        return true;
    };
    // The SPS count is the low five bits, so 0xE1 means one; the PPS count is the whole byte after
    // the last SPS.
    if (read_entries(record[5] & 31) && offset < record.size()) {
        const size_t pps_count = record[offset++];
        read_entries(pps_count);
    }
    return nal_length_size;
}

bool HasSliceNal(std::span<const uint8_t> annex_b) {
    return ForEachNal(annex_b, [](std::span<const uint8_t> unit) {
        const uint8_t type = NalType(unit);
        // Types 1 to 5 are coded slice data, the IDR slice being 5.
        return type >= 1 && type <= kNalIdr;
    });
}

bool HasIdrNal(std::span<const uint8_t> annex_b) {
    return ForEachNal(annex_b,
                      [](std::span<const uint8_t> unit) { return NalType(unit) == kNalIdr; });
}

}  // namespace nimbrel
