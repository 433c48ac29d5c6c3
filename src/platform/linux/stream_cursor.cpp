/*
 * Keeps the latest pointer image and position taken from a stream's buffers and blends them into a
 * picture. Take checks the cursor metadata and copies a usable bitmap into image_ as packed BGRA;
 * Draw reads only that copy and the stored position, so it needs no buffer. Metadata that brings a
 * position without a usable bitmap moves the image already held. The two share plain fields
 * without a lock, so they must not run at the same time.
 */
#include "platform/linux/stream_cursor.h"

#include <libyuv/convert_argb.h>
#include <spa/buffer/buffer.h>
#include <spa/buffer/meta.h>
#include <spa/param/video/raw.h>

#include <algorithm>
#include <cstring>

namespace nimbrel {

const std::size_t StreamCursor::kMetaSize =
    sizeof(spa_meta_cursor) + sizeof(spa_meta_bitmap) + kMaxSide * kMaxSide * 4;

bool StreamCursor::Take(const spa_buffer* buffer) {
    const spa_meta* meta = nullptr;
    for (std::uint32_t i = 0; i < buffer->n_metas; ++i) {
        if (buffer->metas[i].type == SPA_META_Cursor &&
            buffer->metas[i].size >= sizeof(spa_meta_cursor)) {
            meta = &buffer->metas[i];
            break;
        }
    }
    if (meta == nullptr) {
        return false;  // this buffer says nothing about the pointer
    }
    const auto* cursor = static_cast<const spa_meta_cursor*>(meta->data);
    // Hiding keeps image_, so the pointer can come back with a position alone. Only the first
    // buffer that hides it reports a change.
    if (!spa_meta_cursor_is_valid(cursor)) {
        const bool changed = visible_;
        visible_ = false;
        return changed;
    }
    // The bitmap and its pixels must lie inside the metadata the stream handed over.
    const std::size_t bitmap_at = cursor->bitmap_offset;
    // An offset smaller than the cursor header, 0 included, means there is no bitmap to read; the
    // position below is still taken.
    if (bitmap_at >= sizeof(spa_meta_cursor) && bitmap_at + sizeof(spa_meta_bitmap) <= meta->size) {
        const auto* bitmap = SPA_PTROFF(cursor, bitmap_at, const spa_meta_bitmap);
        const auto format = static_cast<spa_video_format>(bitmap->format);
        const bool four_bytes = format == SPA_VIDEO_FORMAT_BGRA ||
                                format == SPA_VIDEO_FORMAT_RGBA ||
                                format == SPA_VIDEO_FORMAT_ARGB || format == SPA_VIDEO_FORMAT_ABGR;
        const std::uint32_t width = bitmap->size.width;
        const std::uint32_t height = bitmap->size.height;
        const bool sized = width > 0 && width <= kMaxSide && height > 0 && height <= kMaxSide &&
                           bitmap->stride >= static_cast<std::int32_t>(width * 4);
        const std::size_t pixels_at = bitmap_at + bitmap->offset;
        // The last row needs only its pixels, not a whole stride: 24 x 24 with stride 128 needs
        // 128 * 23 + 96 = 3040 bytes from pixels_at.
        if (four_bytes && sized && bitmap->offset >= sizeof(spa_meta_bitmap) &&
            pixels_at + static_cast<std::size_t>(bitmap->stride) * (height - 1) + width * 4 <=
                meta->size) {
            width_ = static_cast<int>(width);
            height_ = static_cast<int>(height);
            image_.resize(static_cast<std::size_t>(width_) * height_ * 4);
            const auto* pixels = SPA_PTROFF(bitmap, bitmap->offset, const std::uint8_t);
            const int stride = bitmap->stride;
            std::uint8_t* to = image_.data();
            if (format == SPA_VIDEO_FORMAT_BGRA) {
                for (int row = 0; row < height_; ++row) {
                    std::memcpy(to + static_cast<std::size_t>(row) * width_ * 4,
                                pixels + static_cast<std::ptrdiff_t>(row) * stride,
                                static_cast<std::size_t>(width_) * 4);
                }
            } else if (format == SPA_VIDEO_FORMAT_RGBA) {  // bytes R, G, B, A
                // libyuv names formats by little-endian word, so its ABGR is R, G, B, A in memory
                // and its ARGB is the B, G, R, A stored here.
                libyuv::ABGRToARGB(pixels, stride, to, width_ * 4, width_, height_);
            } else if (format == SPA_VIDEO_FORMAT_ARGB) {  // bytes A, R, G, B
                libyuv::BGRAToARGB(pixels, stride, to, width_ * 4, width_, height_);
            } else {  // ABGR: bytes A, B, G, R
                libyuv::RGBAToARGB(pixels, stride, to, width_ * 4, width_, height_);
            }
        }
    }
    // The pointer stays hidden until a first image has been accepted, even if positions arrive
    // earlier.
    visible_ = !image_.empty();
    // The position is that of the hotspot: at 100 with a hotspot of 4, the image starts at 96. It
    // may be negative near the edges.
    left_ = cursor->position.x - cursor->hotspot.x;
    top_ = cursor->position.y - cursor->hotspot.y;
    return true;
}

void StreamCursor::Draw(std::uint8_t* bgra, int width, int height) const {
    if (!visible_) {
        return;
    }
    // Starting at -top_ skips the rows above the picture: with top_ = -5 the first row drawn is 5.
    // Columns work the same way.
    for (int row = std::max(0, -top_); row < height_ && top_ + row < height; ++row) {
        for (int column = std::max(0, -left_); column < width_ && left_ + column < width;
             ++column) {
            const std::uint8_t* from =
                &image_[(static_cast<std::size_t>(row) * width_ + column) * 4];
            std::uint8_t* to =
                &bgra[(static_cast<std::size_t>(top_ + row) * width + left_ + column) * 4];
            const int alpha = from[3];
            for (int channel = 0; channel < 3; ++channel) {
                // Adding 127 rounds to nearest: 200 over 100 at alpha 128 gives (25600 + 12700 +
                // 127) / 255 = 150. The picture's own alpha byte is left alone.
                to[channel] = static_cast<std::uint8_t>(
                    (from[channel] * alpha + to[channel] * (255 - alpha) + 127) / 255);
            }
        }
    }
}

}  // namespace nimbrel
