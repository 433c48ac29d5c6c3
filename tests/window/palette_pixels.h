// Palette colours as the screen shows them.
#pragma once

#include "x_driver.h"

namespace nimbrel::window_testing {

inline constexpr Pixel kBackground{0xF3, 0xF6, 0xFB};
inline constexpr Pixel kWhite{0xFF, 0xFF, 0xFF};
inline constexpr Pixel kAccent{0x2D, 0x65, 0xEF};
inline constexpr Pixel kAccentHot{0x24, 0x55, 0xDA};

}  // namespace nimbrel::window_testing
