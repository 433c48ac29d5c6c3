/*
 * Keeps one waiting picture and two flags under a single mutex, so that a producer can overwrite
 * what the painter has not fetched and knows when a redraw is already on its way.
 */
#include "ui/picture_slot.h"

#include <cstring>
#include <utility>

namespace nimbrel {

bool PictureSlot::Put(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
                      const std::uint8_t* pixels) {
    const std::size_t row_bytes = static_cast<std::size_t>(width) * 4;
    std::lock_guard lock(mutex_);
    waiting_.pixels.resize(row_bytes * height);
    for (std::uint32_t row = 0; row < height; ++row) {
        // Packs the rows: with width 2 and stride 16, row 1 is read at byte 16 and stored at byte
        // 8.
        std::memcpy(&waiting_.pixels[row * row_bytes],
                    pixels + static_cast<std::size_t>(row) * stride, row_bytes);
    }
    waiting_.width = width;
    waiting_.height = height;
    waiting_.sequence = ++counts_.put;
    has_new_ = true;
    if (redraw_pending_) {
        return false;
    }
    redraw_pending_ = true;
    ++counts_.redraws_requested;
    return true;
}

bool PictureSlot::Take(SlotPicture& shown) {
    std::lock_guard lock(mutex_);
    redraw_pending_ = false;
    if (!has_new_) {
        return false;
    }
    has_new_ = false;
    std::swap(shown, waiting_);
    ++counts_.taken;
    return true;
}

void PictureSlot::Clear() {
    std::lock_guard lock(mutex_);
    // redraw_pending_ stays set, because a redraw already asked for still leads to a Take, which
    // resets it.
    has_new_ = false;
}

PictureSlot::Counts PictureSlot::counts() const {
    std::lock_guard lock(mutex_);
    return counts_;
}

}  // namespace nimbrel
