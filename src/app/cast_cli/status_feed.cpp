/*
 * Reads the controller's snapshots on the notifying thread, queues the lines whose text changed
 * and then wakes the main thread, which collects them with TakeLines. One mutex covers the
 * controller pointer, the queue and the states seen, so Attach(nullptr) waits for a read in
 * progress.
 */
#include "app/cast_cli/status_feed.h"

#include <utility>

namespace nimbrel::cast_cli {

void StatusFeed::Attach(SenderController* controller) {
    std::lock_guard lock(mutex_);
    controller_ = controller;
    if (controller_ != nullptr) {
        // The returned line is dropped on purpose: Take only records the current text, so that an
        // unchanged status is not printed later.
        status_line_.Take(StatusLine(controller_->GetStatus()));
        const ContentStatus content = controller_->GetContentStatus();
        content_state_ = content.state;
        content_line_.Take(ContentLine(content));
    }
}

void StatusFeed::OnChanged() {
    {
        std::lock_guard lock(mutex_);
        if (controller_ != nullptr) {
            const SenderStatus status = controller_->GetStatus();
            saw_casting_ = saw_casting_ || status.kind == StatusKind::kCasting;
            if (auto line = status_line_.Take(StatusLine(status))) {
                lines_.push_back(std::move(*line));
            }
            const ContentStatus content = controller_->GetContentStatus();
            content_state_ = content.state;
            if (auto line = content_line_.Take(ContentLine(content))) {
                lines_.push_back(std::move(*line));
            }
        }
    }
    // Called after the lock is released, so the woken thread can take the lines without waiting
    // for this one. It also wakes when no new line was queued.
    events_.Notify();
}

std::vector<std::string> StatusFeed::TakeLines() {
    std::lock_guard lock(mutex_);
    return std::exchange(lines_, {});
}

bool StatusFeed::SawCasting() const {
    std::lock_guard lock(mutex_);
    return saw_casting_;
}

ContentState StatusFeed::ContentStateSeen() const {
    std::lock_guard lock(mutex_);
    return content_state_;
}

}  // namespace nimbrel::cast_cli
