#include "platform/linux/linux_sender_session.h"

#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/linux/cast_video_source.h"
#include "platform/linux/monitors.h"
#include "platform/linux/portal_cast.h"
#include "platform/linux/portal_reverse_input.h"
#include "platform/linux/portal_session.h"
#include "platform/linux/pulse_audio_capture.h"
#include "platform/linux/session_type.h"
#include "platform/linux/xcb_connection.h"
#include "platform/linux/xtest_reverse_input.h"
#include "sender/screen_sharing_error.h"

namespace nimbrel {
namespace {

constexpr const char* kDisconnectedWhileStarting = "receiver disconnected while starting";

// The cast link's identity differs from the control channel's "windows-" one; receivers
// tell the two connections apart by it.
constexpr const char* kCastIdentityPrefix = "windows7-";

// Touch control for the display at this index; null when no monitor has that index.
std::shared_ptr<ReverseInputInjector> CreateInjector(const XcbConnection& connection,
                                                     std::uint32_t display_index) {
    for (const MonitorEntry& monitor : EnumerateMonitors(connection)) {
        if (monitor.index == display_index) {
            return std::make_shared<XTestReverseInput>(monitor.left, monitor.top,
                                                       static_cast<std::uint32_t>(monitor.width),
                                                       static_cast<std::uint32_t>(monitor.height));
        }
    }
    return nullptr;
}

// Touch control replays the receiver's events as this PC's mouse and keyboard, so it is
// only wired when the receiver proved its identity: a TLS link checked against a pin. A
// plaintext link can be taken over by anyone on the network.
bool TouchControlAllowed(const SenderCastOptions& options, const LinkSecurity& security) {
    return options.touch_control != 0 && security.use_tls && !security.pinned_fingerprint.empty();
}

}  // namespace

LinuxSenderSession::LinuxSenderSession(LinkTarget target, std::uint32_t display_index,
                                       SenderCastOptions options,
                                       std::shared_ptr<KnownReceivers> store,
                                       SessionEndedCallback on_ended, std::string device_name)
    : target_(std::move(target)),
      display_index_(display_index),
      options_(options),
      store_(std::move(store)),
      on_ended_(std::move(on_ended)),
      device_name_(std::move(device_name)) {}

LinuxSenderSession::~LinuxSenderSession() {
    stop_requested_.store(true);  // no sharing-end thread starts from here on
    JoinSharingEnd();
    StopMedia();
    if (const std::shared_ptr<LinkClient> link = Link()) {
        link->Disconnect();
    }
    if (const std::shared_ptr<ReverseInputInjector> injector = Injector()) {
        injector->ReleaseAll();
    }
    // The link's threads are joined; what remains goes in reverse order of creation.
    audio_capture_.reset();
    video_source_.reset();
    injector_.reset();
    portal_.reset();
    link_.reset();
}

void LinuxSenderSession::Start() {
    stopped_.store(false);
    const LinkSecurity security =
        store_->Resolve(target_, MakeTlsFingerprintProbe(kFingerprintProbeTimeoutMs));
    SetDescription(security.status_text);

    std::unique_ptr<XcbConnection> x_connection;
    std::shared_ptr<ReverseInputInjector> injector;
    if (IsWaylandSession()) {
        // Without the portal's remote desktop the cast runs without touch control, and the
        // link does not announce it.
        const std::shared_ptr<PortalSession> portal =
            OpenPortal(TouchControlAllowed(options_, security));
        if (portal->remote_desktop()) {
            injector = std::make_shared<PortalReverseInput>(portal);
        }
    } else {
        // One X connection serves the whole start: the display list, the capture trial
        // and then the capture itself. Some X servers turn away a client that connects
        // just after another closed, so a start that connected once per step failed now
        // and then.
        std::string x_error;
        try {
            x_connection = std::make_unique<XcbConnection>();
        } catch (const std::exception& failure) {
            x_error = failure.what();
        }
        if (TouchControlAllowed(options_, security)) {
            if (!x_connection) {
                throw std::runtime_error(x_error);
            }
            injector = CreateInjector(*x_connection, display_index_);
        }
    }
    auto link = std::make_shared<LinkClient>(BuildLinkConfig(security, injector));
    std::shared_ptr<LinkClient> previous;
    {
        MutexLock lock(link_mutex_);
        if (stop_requested_.load()) {
            throw std::runtime_error(kDisconnectedWhileStarting);
        }
        previous = std::exchange(link_, link);
        injector_ = injector;
    }
    previous.reset();
    try {
        link->Connect();
    } catch (const std::exception&) {
        // A Stop ends a connect under way; the start then failed because of it.
        if (stop_requested_.load()) {
            throw std::runtime_error(kDisconnectedWhileStarting);
        }
        throw;
    }

    try {
        StartMedia(link, std::move(x_connection));
    } catch (...) {
        StopMedia();
        link->Disconnect();
        throw;
    }
}

LinkClientConfig LinuxSenderSession::BuildLinkConfig(
    const LinkSecurity& security, const std::shared_ptr<ReverseInputInjector>& injector) {
    LinkClientConfig config;
    config.target = target_;
    config.target.port = security.port;
    config.device_id = kCastIdentityPrefix + device_name_;
    config.device_name = device_name_;
    config.on_keyframe_request = [this] { RequestKeyFrame(); };
    config.on_closed = [this](const std::string& reason) { OnLinkClosed(reason); };
    config.tls = security.use_tls;
    config.pinned_fingerprint = security.pinned_fingerprint;
    if (injector) {
        config.on_reverse_input = [injector](const protocol::ReverseInputEvent& event) {
            injector->Inject(event);
        };
    }
    return config;
}

void LinuxSenderSession::StartMedia(const std::shared_ptr<LinkClient>& link,
                                    std::unique_ptr<XcbConnection> x_connection) {
    const QualityPreset preset = QualityPresetFor(options_.quality);
    const std::shared_ptr<PortalSession> portal = Portal();
    CastVideoSource video =
        portal ? CreatePortalVideoSource(
                     link.get(), portal, static_cast<std::uint32_t>(preset.frame_rate_fps),
                     static_cast<std::uint32_t>(preset.bit_rate_bps), [this] { OnSharingEnded(); })
               : CreateCastVideoSource(
                     link.get(), display_index_, static_cast<std::uint32_t>(preset.frame_rate_fps),
                     static_cast<std::uint32_t>(preset.bit_rate_bps), std::move(x_connection));
    AppendToDescription(video.label);
    video.source->Start();
    std::unique_ptr<PulseAudioCapture> audio;
    if (options_.audio != 0) {
        audio = std::make_unique<PulseAudioCapture>(link.get());
        audio->Start();
    }

    // Older media (none for a session started once) leave after the lock is released.
    std::unique_ptr<VideoSource> previous_video;
    std::unique_ptr<PulseAudioCapture> previous_audio;
    {
        MutexLock lock(media_mutex_);
        if (Interrupted(link)) {
            // `video` and `audio` outlive the lock and are stopped without it.
            throw std::runtime_error(kDisconnectedWhileStarting);
        }
        previous_video = std::exchange(video_source_, std::move(video.source));
        previous_audio = std::exchange(audio_capture_, std::move(audio));
    }
    if (previous_audio) {
        previous_audio->Stop();
    }
    if (previous_video) {
        previous_video->Stop();
    }
    // A Stop or link loss that came after the check above has taken the media out again
    // or is about to; either way the cast is not running.
    if (Interrupted(link)) {
        StopMedia();
        throw std::runtime_error(kDisconnectedWhileStarting);
    }
}

std::shared_ptr<PortalSession> LinuxSenderSession::OpenPortal(bool touch_control) {
    auto portal = std::make_shared<PortalSession>();
    {
        MutexLock lock(link_mutex_);
        if (stop_requested_.load()) {
            throw std::runtime_error(kDisconnectedWhileStarting);
        }
        portal_ = portal;
    }
    try {
        OpenPortalWithStoredToken(*portal, touch_control);
    } catch (const std::exception&) {
        if (stop_requested_.load()) {
            throw std::runtime_error(kDisconnectedWhileStarting);
        }
        throw;
    }
    return portal;
}

void LinuxSenderSession::Stop() {
    stop_requested_.store(true);
    if (const std::shared_ptr<PortalSession> portal = Portal()) {
        portal->Cancel();  // ends a wait for the person's answer
    }
    StopMedia();
    if (const std::shared_ptr<LinkClient> link = Link()) {
        link->Disconnect();
    }
    if (const std::shared_ptr<ReverseInputInjector> injector = Injector()) {
        injector->ReleaseAll();
    }
    JoinSharingEnd();
}

bool LinuxSenderSession::IsRunning() const {
    if (stopped_.load() || stop_requested_.load()) {
        return false;
    }
    const std::shared_ptr<LinkClient> link = Link();
    return link && link->IsConnected();
}

std::string LinuxSenderSession::Description() const {
    MutexLock lock(description_mutex_);
    return description_;
}

void LinuxSenderSession::StopMedia() {
    std::unique_ptr<VideoSource> video;
    std::unique_ptr<PulseAudioCapture> audio;
    {
        MutexLock lock(media_mutex_);
        video = std::move(video_source_);
        audio = std::move(audio_capture_);
    }
    if (audio) {
        audio->Stop();
    }
    if (video) {
        video->Stop();
        video.reset();
    }
    audio.reset();
}

void LinuxSenderSession::OnLinkClosed(const std::string& reason) {
    stopped_.store(true);
    StopMedia();
    ReportEnded(reason);
}

void LinuxSenderSession::ReportEnded(const std::string& reason) {
    if (!end_reported_.exchange(true) && on_ended_) {
        on_ended_(reason);
    }
}

void LinuxSenderSession::OnSharingEnded() {
    std::lock_guard lock(sharing_end_mutex_);
    if (stop_requested_.load() || sharing_end_thread_.joinable()) {
        return;
    }
    sharing_end_thread_ = std::thread([this] { EndForSharing(); });
}

void LinuxSenderSession::EndForSharing() {
    stopped_.store(true);
    StopMedia();
    if (const std::shared_ptr<LinkClient> link = Link()) {
        link->Disconnect();  // the receiver is told with STOP
    }
    if (const std::shared_ptr<ReverseInputInjector> injector = Injector()) {
        injector->ReleaseAll();
    }
    ReportEnded(kScreenSharingEndedText);
}

void LinuxSenderSession::JoinSharingEnd() {
    std::thread ending;
    {
        std::lock_guard lock(sharing_end_mutex_);
        ending = std::move(sharing_end_thread_);
    }
    if (ending.joinable()) {
        ending.join();
    }
}

void LinuxSenderSession::RequestKeyFrame() {
    MutexLock lock(media_mutex_);
    if (video_source_) {
        video_source_->RequestKeyFrame();
    }
}

bool LinuxSenderSession::Interrupted(const std::shared_ptr<LinkClient>& link) const {
    return stopped_.load() || stop_requested_.load() || !link->IsConnected();
}

std::shared_ptr<LinkClient> LinuxSenderSession::Link() const {
    MutexLock lock(link_mutex_);
    return link_;
}

std::shared_ptr<ReverseInputInjector> LinuxSenderSession::Injector() const {
    MutexLock lock(link_mutex_);
    return injector_;
}

std::shared_ptr<PortalSession> LinuxSenderSession::Portal() const {
    MutexLock lock(link_mutex_);
    return portal_;
}

void LinuxSenderSession::SetDescription(std::string text) {
    MutexLock lock(description_mutex_);
    description_ = std::move(text);
}

void LinuxSenderSession::AppendToDescription(const std::string& label) {
    MutexLock lock(description_mutex_);
    if (!description_.empty()) {
        description_ += ", ";
    }
    description_ += label;
}

}  // namespace nimbrel
