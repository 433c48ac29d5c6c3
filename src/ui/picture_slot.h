// The hand-over of decoded pictures from a decoder thread to the window
// thread that paints them: the newest picture wins and never waits in a
// queue, and at most one redraw request is outstanding however fast pictures
// arrive.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace nimbrel {

struct SlotPicture {
    std::uint32_t width = 0;  // 0: none
    std::uint32_t height = 0;
    std::uint64_t sequence = 0;        // numbered from 1 in the order put
    std::vector<std::uint8_t> pixels;  // BGRA rows, width * 4 bytes apart
};

class PictureSlot {
  public:
    struct Counts {
        std::uint64_t put = 0;
        std::uint64_t taken = 0;
        std::uint64_t redraws_requested = 0;
    };

    // Decoder thread. Copies the picture in, replacing one not yet taken.
    // True when the caller must ask the window thread for a redraw: none is
    // outstanding then.
    bool Put(std::uint32_t width, std::uint32_t height, std::uint32_t stride,
             const std::uint8_t* pixels);

    // Window thread, when it paints: ends the outstanding redraw request. When
    // a picture came since the last Take, swaps it into `shown` (whose old
    // buffer the next Put reuses) and returns true.
    bool Take(SlotPicture& shown);

    // Drops a picture not yet taken (the session ended).
    void Clear();

    // Any thread.
    Counts counts() const;

  private:
    mutable std::mutex mutex_;  // guards everything below
    SlotPicture waiting_;
    bool has_new_ = false;
    bool redraw_pending_ = false;
    Counts counts_;
};

}  // namespace nimbrel
