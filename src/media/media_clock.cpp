/*
 * Samples the monotonic clock as one 64-bit microsecond count, truncating leftover nanoseconds.
 */
#include "media/media_clock.h"

#include <time.h>

namespace nimbrel {

int64_t NowMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

}  // namespace nimbrel
