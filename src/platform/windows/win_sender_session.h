#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "media/reverse_input_injector.h"
#include "media/video_source.h"
#include "net/known_receivers.h"
#include "net/link_target.h"
#include "net/stream_transport.h"
#include "sender/sender_cast_options.h"
#include "sender/sender_session.h"

namespace nimbrel {

// Why a cast from Windows cannot start yet, after the receiver was reached.
inline constexpr const char* kWindowsEncoderMissingText =
    "casting needs a video encoder, which the Windows edition does not have yet";

// A cast from Windows as far as this edition goes. Start resolves the link's security
// with the store (pinning a first-use certificate), connects, and for TLS runs the
// handshake and the pin check, so that an unreachable receiver or a changed certificate
// says so. It then builds the media the way a cast needs them: touch control with
// SendInput for the cast display (only on a pinned TLS link) and the GDI capture of that
// display. The capture cannot be made without an H.264 encoder, which this edition lacks,
// so Start fails with kWindowsEncoderMissingText as a ScreenSharingError (no fault of the
// receiver's) after it released the input, stopped whatever media it had started and
// closed the link.
//
// Threads: Start runs on the controller's thread and may meet Stop from any other one.
// mutex_ guards the link, the injector and the video source; it is never held while
// calling one of them.
class WindowsSenderSession final : public ISenderSession {
  public:
    WindowsSenderSession(LinkTarget target, std::uint32_t display_index, SenderCastOptions options,
                         std::shared_ptr<KnownReceivers> store);
    ~WindowsSenderSession() override;
    WindowsSenderSession(const WindowsSenderSession&) = delete;
    WindowsSenderSession& operator=(const WindowsSenderSession&) = delete;

    void Start() override;
    void Stop() override;
    bool IsRunning() const override { return false; }
    std::string Description() const override { return {}; }

  private:
    void StartMedia();
    // Takes the link, the media and the input out of their slots, stops the media,
    // lets go of held input and closes the link.
    void TearDown();

    const LinkTarget target_;
    const std::uint32_t display_index_;
    const SenderCastOptions options_;
    const std::shared_ptr<KnownReceivers> store_;
    std::atomic<bool> stop_requested_{false};

    std::mutex mutex_;
    std::unique_ptr<StreamTransport> link_;           // guarded by mutex_
    std::shared_ptr<ReverseInputInjector> injector_;  // guarded by mutex_
    std::unique_ptr<VideoSource> video_source_;       // guarded by mutex_
};

}  // namespace nimbrel
