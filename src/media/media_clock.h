// The media clock: every pts, video and audio, is microseconds of CLOCK_MONOTONIC.
// Nothing rebases it per cast.
#pragma once

#include <cstdint>

namespace nimbrel {

int64_t NowMicros();

// Converts a CLOCK_MONOTONIC reading in nanoseconds (as audio servers report it) to the
// media clock.
constexpr int64_t MonotonicNanosToMicros(int64_t nanos) {
    return nanos / 1000;
}

}  // namespace nimbrel
