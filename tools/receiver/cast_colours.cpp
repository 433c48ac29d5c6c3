#include "cast_colours.h"

#include <algorithm>

namespace nimbrel::receiver {
namespace {

// The matrix in 1/4096ths, rows R, G, B over columns R, G, B.
constexpr int kMatrix[3][3] = {
    {3742, 321, 32},
    {-430, 4801, -275},
    {39, 132, 3925},
};

std::uint8_t Clamp(int value) {
    return static_cast<std::uint8_t>(std::clamp((value + 2048) >> 12, 0, 255));
}

}  // namespace

void RecolourBt709AsBt601(const std::uint8_t* from, std::uint8_t* to, std::size_t pixels) {
    for (std::size_t i = 0; i < pixels; ++i, from += 4, to += 4) {
        const int b = from[0];
        const int g = from[1];
        const int r = from[2];
        to[0] = Clamp(kMatrix[2][0] * r + kMatrix[2][1] * g + kMatrix[2][2] * b);
        to[1] = Clamp(kMatrix[1][0] * r + kMatrix[1][1] * g + kMatrix[1][2] * b);
        to[2] = Clamp(kMatrix[0][0] * r + kMatrix[0][1] * g + kMatrix[0][2] * b);
        to[3] = 0;
    }
}

}  // namespace nimbrel::receiver
