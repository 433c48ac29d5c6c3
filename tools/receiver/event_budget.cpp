/*
 * Token bucket: Admit first adds what the elapsed time earned, capped at the burst, then spends
 * one token or counts a suppressed line.
 */
#include "event_budget.h"

#include <algorithm>

namespace nimbrel::receiver {

EventBudget::EventBudget(std::uint32_t burst, std::uint32_t per_second)
    : burst_(burst), per_second_(per_second), tokens_(burst) {}

bool EventBudget::Admit(std::int64_t now_us) {
    if (last_refill_us_ >= 0 && now_us > last_refill_us_) {
        // At 10 per second, 250,000 us earn 2.5 tokens; the fraction is kept for later calls.
        const double earned = static_cast<double>(now_us - last_refill_us_) * per_second_ / 1e6;
        tokens_ = std::min<double>(burst_, tokens_ + earned);
    }
    // The refill time never moves back, so an older now_us can't make the same time count twice.
    last_refill_us_ = std::max(last_refill_us_, now_us);
    if (tokens_ >= 1.0) {
        tokens_ -= 1.0;
        return true;
    }
    ++suppressed_;
    return false;
}

std::uint64_t EventBudget::TakeSuppressed() {
    const std::uint64_t suppressed = suppressed_;
    suppressed_ = 0;
    return suppressed;
}

}  // namespace nimbrel::receiver
