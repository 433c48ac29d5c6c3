#pragma once

#include <atomic>
#include <memory>
#include <string>

#include "net/known_receivers.h"
#include "net/link_target.h"
#include "sender/sender_session.h"

namespace nimbrel {

// Why a cast from Windows cannot start yet, after the receiver was reached.
inline constexpr const char* kWindowsEncoderMissingText =
    "casting needs a video encoder, which the Windows edition does not have yet";

// A cast from Windows as far as this edition goes: Start resolves the link's
// security with the store (pinning a first-use certificate), connects, and
// for TLS runs the handshake and the pin check, so that an unreachable
// receiver or a changed certificate says so; then, with no encoder to feed the
// link, it fails with kWindowsEncoderMissingText as a ScreenSharingError (no
// fault of the receiver's).
class WindowsSenderSession final : public ISenderSession {
  public:
    WindowsSenderSession(LinkTarget target, std::shared_ptr<KnownReceivers> store);

    void Start() override;
    void Stop() override { stopped_.store(true); }
    bool IsRunning() const override { return false; }
    std::string Description() const override { return {}; }

  private:
    const LinkTarget target_;
    const std::shared_ptr<KnownReceivers> store_;
    std::atomic<bool> stopped_{false};
};

}  // namespace nimbrel
