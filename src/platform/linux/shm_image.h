// A shared-memory segment attached to the X server, for copying screen areas or
// pictures without sending the pixels over the socket (MIT-SHM).
#pragma once

#include <xcb/shm.h>

#include <cstdint>

#include "platform/linux/cursor_overlay.h"
#include "platform/linux/xcb_connection.h"

namespace nimbrel {

class ShmImage {
  public:
    // A BGRX picture of width x height; throws "<step> failed, error=..." when the segment
    // cannot be made or attached, and when the screen is not 24 or 32 bits deep.
    ShmImage(const XcbConnection& connection, int width, int height);
    ~ShmImage();

    ShmImage(const ShmImage&) = delete;
    ShmImage& operator=(const ShmImage&) = delete;

    // Copies the area of the root window (its size must be the picture's) into the
    // segment; throws "ShmGetImage failed, error=<X error>".
    void Capture(const ScreenRect& area);

    uint8_t* data() const { return data_; }
    int stride() const { return width_ * 4; }
    xcb_shm_seg_t segment() const { return segment_; }

  private:
    const XcbConnection& connection_;
    int width_;
    int height_;
    int shm_id_ = -1;
    uint8_t* data_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
    bool attached_ = false;
};

}  // namespace nimbrel
