/*
 * Keeps the status the UI reads and serves display listing, receiver discovery and screen viewing
 * through the backend. Listing and discovery call the backend without holding mutex_, store the
 * outcome under it and release it before Notify. Their backend errors become an error status,
 * while OpenScreenViewSession and ListedTarget throw to the caller. The destructor ends transfers
 * and casting before it joins the reconnect thread.
 */
#include "sender/sender_controller.h"

#include <stdexcept>
#include <utility>

namespace nimbrel {
namespace {

constexpr std::int32_t kViewHandshakeTimeoutMs = 5000;
constexpr std::int32_t kViewPingIntervalMs = 3000;

// Called from the initializer list, so a null backend makes construction fail and the methods can
// use backend_ unchecked.
std::unique_ptr<ISenderBackend> RequireBackend(std::unique_ptr<ISenderBackend> backend) {
    if (!backend) {
        throw std::invalid_argument("sender backend is null");
    }
    return backend;
}

}  // namespace

SenderController::SenderController(std::unique_ptr<ISenderBackend> backend,
                                   std::function<void()> on_changed,
                                   ReconnectTiming reconnect_timing)
    : backend_(RequireBackend(std::move(backend))),
      on_changed_(std::move(on_changed)),
      reconnect_timing_(reconnect_timing) {}

SenderController::~SenderController() {
    CancelContent();
    StopCasting();
    {
        MutexLock lock(mutex_);
        // Set under mutex_, so ReconnectLoop cannot test the flag, miss the signal and then wait
        // forever.
        stopping_ = true;
    }
    reconnect_signal_.notify_all();
    // Not joinable when no connection loss ever started the thread.
    if (reconnect_thread_.joinable()) {
        reconnect_thread_.join();
    }
}

// Call it with neither mutex_ nor content_mutex_ held: the callback may read a status, which locks
// them.
void SenderController::Notify() const {
    if (!on_changed_) {
        return;
    }
    try {
        on_changed_();
    } catch (const std::exception&) {
        // A failing notification must not end the thread that reported the change.
    }
}

void SenderController::SetStatus(StatusKind kind, std::string text) {
    {
        MutexLock lock(mutex_);
        status_.kind = kind;
        status_.text = std::move(text);
    }
    Notify();
}

SenderStatus SenderController::GetStatus() const {
    MutexLock lock(mutex_);
    return status_;
}

// If listing fails, the earlier displays stay in the status. A list with entries leaves kind and
// text alone, so a refresh does not wipe a casting message.
void SenderController::RefreshDisplays() {
    std::vector<DisplayInfo> displays;
    try {
        displays = backend_->ListDisplays();
    } catch (const std::exception& error) {
        SetStatus(StatusKind::kError, std::string("Display enumeration failed: ") + error.what());
        return;
    }
    {
        MutexLock lock(mutex_);
        status_.displays = std::move(displays);
        if (status_.displays.empty()) {
            status_.kind = StatusKind::kError;
            status_.text = "No attached desktop display found";
        }
    }
    Notify();
}

void SenderController::DiscoverReceivers(const std::vector<std::string>& extra_hosts) {
    SetStatus(StatusKind::kSearching, "Searching for receivers...");
    std::vector<LinkTarget> receivers;
    try {
        receivers = backend_->Discover(extra_hosts);
    } catch (const std::exception& error) {
        SetStatus(StatusKind::kError, std::string("Discovery failed: ") + error.what());
        return;
    }
    {
        MutexLock lock(mutex_);
        // Replaces the old list even when nothing answered, whereas a failed discovery above keeps
        // it.
        status_.receivers = std::move(receivers);
        if (status_.receivers.empty()) {
            status_.kind = StatusKind::kIdle;
            status_.text = "No receivers found; enter an IP address";
        } else {
            status_.kind = StatusKind::kReady;
            status_.text = "Receiver found; ready to cast";
        }
    }
    Notify();
}

// Checks the index and copies the entry under one lock, since a discovery on another thread can
// replace the list at any moment.
LinkTarget SenderController::ListedTarget(std::size_t receiver_index) const {
    MutexLock lock(mutex_);
    if (receiver_index >= status_.receivers.size()) {
        throw std::out_of_range("selected receiver no longer exists");
    }
    return status_.receivers[receiver_index];
}

// A host missing from the list is still tried, with kPlainCastPort. For a listed host the whole
// discovered entry is used, and the last match wins.
std::unique_ptr<ScreenViewSession> SenderController::OpenScreenViewSession(
    const std::string& host, ScreenViewCallbacks callbacks) {
    if (host.empty()) {
        throw std::invalid_argument("host is empty");
    }
    LinkTarget target(host, kPlainCastPort);
    {
        MutexLock lock(mutex_);
        for (const LinkTarget& listed : status_.receivers) {
            if (listed.host == host) {
                target = listed;
            }
        }
    }
    ScreenViewOptions options;
    options.device_id = backend_->DeviceId();
    options.device_name = backend_->DeviceName();
    options.handshake_timeout_ms = kViewHandshakeTimeoutMs;
    options.ping_interval_ms = kViewPingIntervalMs;
    auto session = std::make_unique<ScreenViewSession>(backend_->OpenControlTransport(target),
                                                       std::move(options), std::move(callbacks));
    // If this throws, the unique_ptr destroys the session and the caller gets the exception; a
    // returned session has already been started.
    session->Start();
    return session;
}

}  // namespace nimbrel
