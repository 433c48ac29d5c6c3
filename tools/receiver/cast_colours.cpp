/*
 * Computes the size at which a cast picture fits the screen, then turns its I420 planes into
 * 32-bit pixels of that size. ShownPictureSize does only the arithmetic, and its result is what a
 * caller passes to Convert as to_size. Convert scales the planes first and converts colours
 * second. It keeps its scaling buffer between calls, so one converter must not run two calls at
 * once.
 */
#include "cast_colours.h"

#include <libyuv/convert_argb.h>
#include <libyuv/scale.h>

#include <algorithm>
#include <utility>

namespace nimbrel::receiver {
namespace {

// a × b / c to the nearest integer, at least 1.
std::uint32_t ScaledSide(std::uint32_t a, std::uint32_t b, std::uint32_t c) {
    // The product is taken in 64 bits, and adding c / 2 turns truncation into rounding: 1080 ×
    // 1080 / 1920 is 607.5 and gives 608. c must not be zero, which ShownPictureSize's early
    // return sees to.
    const std::uint64_t value = (std::uint64_t{a} * b + c / 2) / c;
    return static_cast<std::uint32_t>(std::max<std::uint64_t>(value, 1));
}

}  // namespace

PictureSize ShownPictureSize(PictureSize picture, std::uint16_t rotation_deg, PictureSize screen) {
    if (screen.width == 0 || screen.height == 0 || picture.width == 0 || picture.height == 0) {
        return picture;
    }
    const bool sideways = rotation_deg == 90 || rotation_deg == 270;
    const PictureSize turned = sideways ? PictureSize{picture.height, picture.width} : picture;
    PictureSize shown = screen;
    // Width-bound when the screen is narrower than the picture, height-bound otherwise.
    if (std::uint64_t{screen.width} * turned.height <=
        std::uint64_t{screen.height} * turned.width) {
        shown.height = ScaledSide(turned.height, screen.width, turned.width);
    } else {
        shown.width = ScaledSide(turned.width, screen.height, turned.height);
    }
    // Rotation comes after scaling, so the sides are swapped back: a 1920 × 1080 picture at 90
    // degrees on a 1920 × 1080 screen is fitted as 1080 × 1920, becomes 608 × 1080 and is returned
    // as 1080 × 608.
    return sideways ? PictureSize{shown.height, shown.width} : shown;
}

void CastPictureConverter::Convert(const I420View& planes, PictureSize from, PictureSize to_size,
                                   std::uint8_t* to) {
    I420View source = planes;
    if (from != to_size) {
        const std::size_t luma_bytes = std::size_t{to_size.width} * to_size.height;
        // An odd side rounds up, since its last luma column still needs a chroma sample: a width
        // of 5 takes 3.
        const std::uint32_t chroma_width = (to_size.width + 1) / 2;
        const std::size_t chroma_bytes = std::size_t{chroma_width} * ((to_size.height + 1) / 2);
        scaled_.resize(luma_bytes + 2 * chroma_bytes);
        std::uint8_t* y = scaled_.data();
        std::uint8_t* u = y + luma_bytes;
        std::uint8_t* v = u + chroma_bytes;
        libyuv::I420Scale(planes.y, static_cast<int>(planes.stride_y), planes.u,
                          static_cast<int>(planes.stride_u), planes.v,
                          static_cast<int>(planes.stride_v), static_cast<int>(from.width),
                          static_cast<int>(from.height), y, static_cast<int>(to_size.width), u,
                          static_cast<int>(chroma_width), v, static_cast<int>(chroma_width),
                          static_cast<int>(to_size.width), static_cast<int>(to_size.height),
                          libyuv::kFilterBilinear);
        source = {y,
                  u,
                  v,
                  static_cast<std::ptrdiff_t>(to_size.width),
                  static_cast<std::ptrdiff_t>(chroma_width),
                  static_cast<std::ptrdiff_t>(chroma_width)};
    }
    // libyuv's "ARGB" is B, G, R, A in memory.
    libyuv::I420ToARGB(source.y, static_cast<int>(source.stride_y), source.u,
                       static_cast<int>(source.stride_u), source.v,
                       static_cast<int>(source.stride_v), to, static_cast<int>(to_size.width * 4),
                       static_cast<int>(to_size.width), static_cast<int>(to_size.height));
}

}  // namespace nimbrel::receiver
