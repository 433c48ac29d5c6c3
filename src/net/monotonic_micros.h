#pragma once

#include <cstdint>

namespace nimbrel {

// The monotonic clock in microseconds: the pts of control-channel frames.
std::int64_t MonotonicMicros();

}  // namespace nimbrel
