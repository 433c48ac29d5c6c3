// The sender turns its screen into H.264 with the BT.601 matrix; the shared
// picture decoder turns pictures back into BGRA with the BT.709 one (the
// receivers' own screens use it). Read one way and written the other, greens
// come out a sixth too dark and reds too weak; this puts the colours back.
#pragma once

#include <cstddef>
#include <cstdint>

namespace nimbrel::receiver {

// Writes `pixels` B, G, R, X pixels decoded with BT.709 (`from`) to `to` in
// the colours the BT.601 stream meant: RGB601 = A601 · A709⁻¹ · RGB709, a
// matrix whose rows add up to one, so greys stay as they are. `from` and `to`
// may be the same.
void RecolourBt709AsBt601(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels);

}  // namespace nimbrel::receiver
