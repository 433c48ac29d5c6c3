/*
 * Reads the monotonic clock in whole microseconds, dropping the rest: 2 s and 1999 ns give
 * 2000001.
 */
#include "base/monotonic_clock.h"

#include <time.h>

namespace nimbrel {

std::int64_t MonotonicMicros() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000 + now.tv_nsec / 1000;
}

std::int64_t MonotonicMillis() {
    return MonotonicMicros() / 1000;
}

}  // namespace nimbrel
