// H.264 byte-stream helpers: start codes, NAL unit types, parameter sets.
//
// Annex B stream:   00 00 00 01 | NAL | 00 00 01 | NAL | ...
// Length-prefixed:  len (1..4 bytes, big-endian) | NAL | len | NAL | ...
// NAL header byte:  forbidden bit (1) | nal_ref_idc (2) | type (5)
//   types 1..5 slices (5 = IDR), 7 SPS, 8 PPS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace nimbrel {

// First SPS and PPS of a stream, each stored as 00 00 00 01 + the NAL unit.
struct ParameterSets {
    std::vector<uint8_t> sps;
    std::vector<uint8_t> pps;

    bool complete() const { return !sps.empty() && !pps.empty(); }
    void clear() {
        sps.clear();
        pps.clear();
    }
};

// True when the bytes begin with 00 00 01 or 00 00 00 01.
bool StartsWithStartCode(std::span<const uint8_t> bytes);

// Converts an encoder output to Annex B. Output that already starts with a start code is
// returned unchanged. Otherwise it is read as NAL units each prefixed by a big-endian
// length of nal_length_size bytes; an invalid size (not 1..4), a zero length, a unit running
// past the end or trailing bytes give an empty result.
std::vector<uint8_t> ToAnnexB(std::span<const uint8_t> output, int nal_length_size);

// Stores the first SPS (type 7) and PPS (type 8) found in Annex B bytes into sets whose
// vector is still empty.
void ExtractParameterSets(std::span<const uint8_t> annex_b, ParameterSets& sets);

// Reads an AVC decoder configuration record (first byte 1, longer than 6 bytes): fills
// empty SPS / PPS from its entries and returns its NAL length size. Returns 0 when the
// bytes are not such a record. Entries that do not fit end the reading.
int ReadAvcDecoderConfig(std::span<const uint8_t> record, ParameterSets& sets);

// True when some NAL unit of the Annex B bytes is a slice (type 1..5).
bool HasSliceNal(std::span<const uint8_t> annex_b);

// True when some NAL unit of the Annex B bytes is an IDR slice (type 5).
bool HasIdrNal(std::span<const uint8_t> annex_b);

}  // namespace nimbrel
