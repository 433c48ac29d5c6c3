// Windows virtual-key codes (as receivers send them) to X keysyms.
#pragma once

#include <cstdint>

namespace nimbrel {

// The keysym for a virtual-key code, or 0 (NoSymbol) for codes without one. Letters map
// to their lower-case keysyms: the shift state is a key of its own.
uint32_t KeysymForVirtualKey(uint16_t virtual_key);

}  // namespace nimbrel
