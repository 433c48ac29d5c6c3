// The mouse pointer a PipeWire stream delivers beside the picture, as metadata (the
// portal's "metadata" cursor mode): the compositor leaves it out of the picture and we
// draw it in, as the X11 capture does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

struct spa_buffer;

namespace nimbrel {

class StreamCursor {
  public:
    // The largest pointer image taken; larger ones keep the previous image.
    static constexpr std::uint32_t kMaxSide = 256;
    // The metadata size to ask the stream for: header, bitmap header and the largest image.
    static const std::size_t kMetaSize;

    // Reads the buffer's pointer metadata, when it carries any; true when what Draw draws
    // changed (moved, new image, shown or hidden). An image in a format other than 32-bit
    // BGRA/RGBA/ARGB/ABGR, too large, or not inside the metadata keeps the last one.
    bool Take(const spa_buffer* buffer);

    bool visible() const { return visible_; }

    // Blends the pointer (straight alpha) into a BGRA picture of width x height pixels,
    // width * 4 bytes per row; the parts outside the picture are left out.
    void Draw(std::uint8_t* bgra, int width, int height) const;

  private:
    bool visible_ = false;
    int left_ = 0;  // top-left of the pointer image in the picture
    int top_ = 0;
    int width_ = 0;
    int height_ = 0;
    std::vector<std::uint8_t> image_;  // BGRA, straight alpha
};

}  // namespace nimbrel
