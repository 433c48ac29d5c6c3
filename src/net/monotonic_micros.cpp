/*
 * Reads the steady clock, which never runs backwards and is unrelated to calendar time.
 */
#include "net/monotonic_micros.h"

#include <chrono>

namespace nimbrel {

std::int64_t MonotonicMicros() {
    const auto since_boot = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(since_boot).count();
}

}  // namespace nimbrel
