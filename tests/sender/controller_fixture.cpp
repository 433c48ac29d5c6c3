/*
 * Runs a controller against a scripted backend and keeps a history of what it reports. Each change
 * notification enters OnChanged, which reads both statuses through observed_, records them under
 * mutex_ and wakes the waiters. The waits test the controller's live status while the history
 * getters return copies, so a short-lived state can be in the history and still be missed by a
 * wait.
 */
#include "controller_fixture.h"

#include <utility>

namespace nimbrel::test {

ControllerFixture::ControllerFixture(ReconnectTiming timing) {
    controller_ = std::make_unique<SenderController>(
        std::make_unique<ScriptedBackend>(script_), [this] { OnChanged(); }, timing);
    // Until this store, a notification finds observed_ null and is dropped.
    observed_.store(controller_.get());
}

ControllerFixture::~ControllerFixture() {
    DestroyController();
}

void ControllerFixture::DestroyController() {
    // Cleared first, so a notification raised while the controller is being destroyed returns
    // early. controller_ is null afterwards, so the waits and LastContent must not be used any
    // more.
    observed_.store(nullptr);
    controller_.reset();
}

void ControllerFixture::OnChanged() {
    SenderController* controller = observed_.load();
    if (controller == nullptr) {
        return;
    }
    const SenderStatus status = controller->GetStatus();
    const ContentStatus content = controller->GetContentStatus();
    std::lock_guard lock(mutex_);
    ++notifications_;
    // Only repeats in a row are merged: A, A, B, A is kept as A, B, A.
    if (texts_.empty() || texts_.back() != status.text) {
        texts_.push_back(status.text);
    }
    content_.push_back(content);
    // A waiter holds mutex_ from its check until it sleeps, so this wake-up cannot fall in between
    // and be lost.
    changed_.notify_all();
}

std::vector<std::string> ControllerFixture::Texts() {
    std::lock_guard lock(mutex_);
    return texts_;
}

ContentStatus ControllerFixture::LastContent() {
    return controller_->GetContentStatus();
}

std::vector<ContentStatus> ControllerFixture::ContentHistory() {
    std::lock_guard lock(mutex_);
    return content_;
}

std::vector<std::int32_t> ControllerFixture::SendingPercents() {
    std::vector<std::int32_t> percents;
    for (const ContentStatus& status : ContentHistory()) {
        if (status.state == ContentState::kSending && status.percent > 0 &&
            (percents.empty() || percents.back() != status.percent)) {
            percents.push_back(status.percent);
        }
    }
    return percents;
}

int ControllerFixture::Notifications() {
    std::lock_guard lock(mutex_);
    return notifications_;
}

bool ControllerFixture::WaitForStatus(const std::function<bool(const SenderStatus&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return done(controller_->GetStatus()); });
}

bool ControllerFixture::WaitForContent(const std::function<bool(const ContentStatus&)>& done) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(20),
                             [&] { return done(controller_->GetContentStatus()); });
}

LinkTarget ControllerFixture::Receiver(std::string name, std::string host, std::uint16_t port) {
    LinkTarget target;
    target.name = std::move(name);
    target.host = std::move(host);
    target.port = port;
    return target;
}

void ControllerFixture::CastTo(const LinkTarget& receiver, SenderCastOptions options) {
    {
        // The inner block releases the script's mutex before the controller is called.
        std::lock_guard lock(script_->mutex);
        script_->receivers = {receiver};
    }
    controller_->DiscoverReceivers({});
    controller_->StartCasting(0, 0, options);
}

}  // namespace nimbrel::test
