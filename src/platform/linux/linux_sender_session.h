// One cast from this PC to one receiver: the link, the video source, the system audio
// and, on a verified TLS link, touch control. On a Wayland session the screen and the
// touch control go through the desktop portal, never through X11.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "media/reverse_input_injector.h"
#include "media/video_source.h"
#include "net/known_receivers.h"
#include "net/link_client.h"
#include "sender/sender_backend.h"
#include "sender/sender_session.h"

namespace nimbrel {

class PortalSession;
class PulseAudioCapture;
class XcbConnection;

// How long the first-use probe of a receiver's control port may take.
inline constexpr std::int32_t kFingerprintProbeTimeoutMs = 2500;

// Threads. Start runs on the controller's thread (or its reconnection thread) and may
// meet Stop from any other thread. The link client's threads call OnLinkClosed, the
// key-frame request and the reverse-input callback; the captures run their own threads.
//
// Locks, none held while calling the link, a capture or the ended callback:
// - link_mutex_ guards the link-client reference, so that Stop sees either no client or
//   the one Start then checks;
// - media_mutex_ guards the two media slots; the key-frame request holds it for one
//   RequestKeyFrame;
// - description_mutex_ guards the description.
// No two of them are ever held together.
//
// A Stop, or a link loss, that comes while Start runs makes Start fail with "receiver
// disconnected while starting" and leaves nothing running.
//
// When the desktop stops sharing the screen (Wayland), the capture's thread starts the
// sharing-end thread, which ends the media and the link (STOP to the receiver) and then
// reports kScreenSharingEndedText through the ended callback. The capture's own thread cannot
// do that: it would have to join itself, and the link's threads may be joining it. Stop and
// the destructor join the sharing-end thread. The ended callback runs at most once.
class LinuxSenderSession final : public ISenderSession {
  public:
    LinuxSenderSession(LinkTarget target, std::uint32_t display_index, SenderCastOptions options,
                       std::shared_ptr<KnownReceivers> store, SessionEndedCallback on_ended,
                       std::string device_name);
    ~LinuxSenderSession() override;
    LinuxSenderSession(const LinuxSenderSession&) = delete;
    LinuxSenderSession& operator=(const LinuxSenderSession&) = delete;

    void Start() override;
    void Stop() override;
    bool IsRunning() const override;
    std::string Description() const override;

  private:
    LinkClientConfig BuildLinkConfig(const LinkSecurity& security,
                                     const std::shared_ptr<ReverseInputInjector>& injector);
    // `x_connection` is the start's X connection (null when none could be made).
    void StartMedia(const std::shared_ptr<LinkClient>& link,
                    std::unique_ptr<XcbConnection> x_connection);
    // Takes the media out of their slots, then stops and destroys them.
    void StopMedia();
    void OnLinkClosed(const std::string& reason);
    // On the capture's thread; starts the sharing-end thread once, unless stopping.
    void OnSharingEnded();
    void EndForSharing();
    void JoinSharingEnd();
    void ReportEnded(const std::string& reason);
    void RequestKeyFrame();
    bool Interrupted(const std::shared_ptr<LinkClient>& link) const;
    std::shared_ptr<LinkClient> Link() const;
    std::shared_ptr<ReverseInputInjector> Injector() const;
    std::shared_ptr<PortalSession> Portal() const;
    // Opens the portal session of a Wayland cast; a Stop meanwhile cancels it.
    std::shared_ptr<PortalSession> OpenPortal(bool touch_control);
    void SetDescription(std::string text);
    void AppendToDescription(const std::string& label);

    const LinkTarget target_;
    const std::uint32_t display_index_;
    const SenderCastOptions options_;
    const std::shared_ptr<KnownReceivers> store_;
    const SessionEndedCallback on_ended_;
    const std::string device_name_;

    mutable Mutex description_mutex_;
    std::string description_ GUARDED_BY(description_mutex_);

    mutable Mutex link_mutex_;
    std::shared_ptr<LinkClient> link_ GUARDED_BY(link_mutex_);
    // Shared with the link's reverse-input callback, so that an event arriving while the
    // session stops still finds it alive. Guarded by link_mutex_.
    std::shared_ptr<ReverseInputInjector> injector_;
    // The desktop portal's session on a Wayland session, null otherwise. Guarded by
    // link_mutex_.
    std::shared_ptr<PortalSession> portal_;

    std::atomic<bool> stopped_{false};         // the link closed; cleared by Start
    std::atomic<bool> stop_requested_{false};  // Stop was called; never cleared
    std::atomic<bool> end_reported_{false};    // the ended callback has run

    std::mutex sharing_end_mutex_;
    std::thread sharing_end_thread_;  // guarded by sharing_end_mutex_

    Mutex media_mutex_;
    std::unique_ptr<VideoSource> video_source_ GUARDED_BY(media_mutex_);
    std::unique_ptr<PulseAudioCapture> audio_capture_ GUARDED_BY(media_mutex_);
};

}  // namespace nimbrel
