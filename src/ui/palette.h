/*
 * Holds the interface's colours as compile-time constants built from packed 0xRRGGBB values, with
 * the small type that carries them as channel fractions.
 */
#pragma once

#include <cstdint>

namespace nimbrel {

// An opaque colour, each channel 0..1.
struct Color {
    double r = 0;
    double g = 0;
    double b = 0;

    // Compares the doubles exactly, which holds for colours built by Rgb from the same packed
    // value.
    bool operator==(const Color&) const = default;
};

// Red is in bits 16 to 23, green in 8 to 15 and blue in 0 to 7; higher bits are ignored.
// Rgb(0x2D65EF) gives 45/255, 101/255 and 239/255, about 0.176, 0.396 and 0.937.
constexpr Color Rgb(std::uint32_t rgb) {
    return Color{((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0};
}

// The window's palette. Every colour the pages use is one of these.
namespace palette {
inline constexpr Color kBackground = Rgb(0xF3F6FB);
inline constexpr Color kSurface = Rgb(0xFFFFFF);
inline constexpr Color kBorder = Rgb(0xE1E8F3);
inline constexpr Color kTextPrimary = Rgb(0x14213D);
inline constexpr Color kTextSecondary = Rgb(0x5B6781);
inline constexpr Color kTextDisabled = Rgb(0xA3ACBD);
// Equal to kBackground, so a hover fill in this colour shows only on top of a different one such
// as kSurface.
inline constexpr Color kHover = Rgb(0xF3F6FB);
inline constexpr Color kSelected = Rgb(0xE3EBFA);
inline constexpr Color kSelectedBorder = Rgb(0xB9CBF3);
inline constexpr Color kIconTile = Rgb(0xEEF2F9);
inline constexpr Color kSuccessText = Rgb(0x16784A);
inline constexpr Color kSuccessFill = Rgb(0xE7F7EF);
inline constexpr Color kWarningText = Rgb(0x9A4B08);
inline constexpr Color kWarningFill = Rgb(0xFFF1E6);
inline constexpr Color kErrorText = Rgb(0xC8353F);
inline constexpr Color kErrorFill = Rgb(0xFDECEE);
inline constexpr Color kPreviewFill = Rgb(0xD9E2F2);
inline constexpr Color kAccent = Rgb(0x2D65EF);
inline constexpr Color kAccentHot = Rgb(0x2455DA);
inline constexpr Color kAccentDisabled = Rgb(0x9CB5EC);
inline constexpr Color kButtonFill = Rgb(0xFBFCFE);
inline constexpr Color kButtonHot = Rgb(0xF0F4FA);
inline constexpr Color kButtonBorder = Rgb(0xD5DDEA);
inline constexpr Color kOnAccent = Rgb(0xFFFFFF);
// Disabled secondary button and disabled address field.
inline constexpr Color kDisabledFill = Rgb(0xF5F7FA);
inline constexpr Color kRailHover = Rgb(0xE8EDF5);
inline constexpr Color kSegmentHover = Rgb(0xE4EAF4);
}  // namespace palette

}  // namespace nimbrel
