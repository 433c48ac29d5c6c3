// How many lines of one kind a source may write: a burst, then a steady rate.
// A peer that breaks a rule in every frame, or floods a port with connections,
// must not fill the events file and the terminal; what is held back is counted
// and reported with the next line that goes out (or at the source's end).
//
// Not thread-safe: each source (a session, a listener) owns its budget and
// uses it from one thread.
#pragma once

#include <cstdint>

namespace nimbrel::receiver {

// The violations of one source: the first 100 at once, then 10 a second.
inline constexpr std::uint32_t kViolationBurst = 100;
inline constexpr std::uint32_t kViolationsPerSecond = 10;

class EventBudget {
  public:
    // burst lines at once, then per_second lines a second.
    EventBudget(std::uint32_t burst, std::uint32_t per_second);

    // True when a line may be written at now_us; false counts it as suppressed.
    bool Admit(std::int64_t now_us);
    // The lines suppressed since the last call, and resets the count.
    std::uint64_t TakeSuppressed();

  private:
    std::uint32_t burst_;
    std::uint32_t per_second_;
    double tokens_;
    std::int64_t last_refill_us_ = -1;
    std::uint64_t suppressed_ = 0;
};

}  // namespace nimbrel::receiver
