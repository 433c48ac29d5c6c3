// The one clock for time stamps and time-outs: CLOCK_MONOTONIC (the clock
// std::chrono::steady_clock reads), never rebased. Every media pts and every
// control frame's pts is microseconds of it.
#pragma once

#include <cstdint>

namespace nimbrel {

std::int64_t MonotonicMicros();
std::int64_t MonotonicMillis();

}  // namespace nimbrel
