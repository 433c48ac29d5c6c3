#include "platform/windows/win_sender_session.h"

#include <stdexcept>
#include <utility>

#include "platform/windows/schannel_transport.h"
#include "platform/windows/win_gdi_capture.h"
#include "platform/windows/win_monitors.h"
#include "platform/windows/win_plain_transport.h"
#include "platform/windows/win_reverse_input.h"
#include "sender/screen_sharing_error.h"

namespace nimbrel {
namespace {

constexpr std::int32_t kFingerprintProbeTimeoutMs = 2500;
constexpr std::int32_t kLinkConnectTimeoutMs = 5000;
constexpr const char* kDisconnectedWhileStarting = "receiver disconnected while starting";

// Touch control replays the receiver's events as this PC's mouse and keyboard, so it is
// only wired when the receiver proved its identity: a TLS link checked against a pin.
bool TouchControlAllowed(const SenderCastOptions& options, const LinkSecurity& security) {
    return options.touch_control != 0 && security.use_tls && !security.pinned_fingerprint.empty();
}

// SendInput onto the display at this index; null when no monitor has that index.
std::shared_ptr<ReverseInputInjector> CreateInjector(std::uint32_t display_index) {
    for (const MonitorEntry& monitor : EnumerateMonitors()) {
        if (monitor.index == display_index) {
            return std::make_shared<WinReverseInput>(monitor.left, monitor.top,
                                                     static_cast<std::uint32_t>(monitor.width),
                                                     static_cast<std::uint32_t>(monitor.height));
        }
    }
    return nullptr;
}

// The GDI capture of the cast display, encoding into `sink`. Throws ScreenSharingError
// with kWindowsEncoderMissingText: the capture refuses to run without an encoder behind it.
std::unique_ptr<VideoSource> CreateGdiVideoSource(CaptureSink* sink, std::uint32_t display_index,
                                                  const QualityPreset& preset) {
    GdiCaptureOptions options;
    options.displayIndex = display_index;
    options.frameRate = static_cast<std::uint32_t>(preset.frame_rate_fps);
    options.bitRate = static_cast<std::uint32_t>(preset.bit_rate_bps);
    try {
        return std::make_unique<VideoSourceOf<WinGdiCapture>>(
            std::make_unique<WinGdiCapture>(sink, std::move(options)));
    } catch (const std::runtime_error&) {
        throw ScreenSharingError(kWindowsEncoderMissingText);
    }
}

}  // namespace

WindowsSenderSession::WindowsSenderSession(LinkTarget target, std::uint32_t display_index,
                                           SenderCastOptions options,
                                           std::shared_ptr<KnownReceivers> store)
    : target_(std::move(target)),
      display_index_(display_index),
      options_(options),
      store_(std::move(store)) {}

WindowsSenderSession::~WindowsSenderSession() {
    TearDown();
}

void WindowsSenderSession::Start() {
    const LinkSecurity security =
        store_->Resolve(target_, MakeTlsFingerprintProbe(kFingerprintProbeTimeoutMs));
    std::unique_ptr<StreamTransport> link =
        security.use_tls
            ? OpenSchannelTransport(target_.host, security.port, security.pinned_fingerprint,
                                    kLinkConnectTimeoutMs)
            : OpenWinPlainTransport(target_.host, security.port, kLinkConnectTimeoutMs);
    const std::shared_ptr<ReverseInputInjector> injector =
        TouchControlAllowed(options_, security) ? CreateInjector(display_index_) : nullptr;
    {
        std::lock_guard lock(mutex_);
        if (!stop_requested_.load()) {
            link_ = std::move(link);
            injector_ = injector;
        }
    }
    if (link) {  // Stop came first and keeps nothing of this start
        link->Close();
        throw std::runtime_error(kDisconnectedWhileStarting);
    }
    try {
        StartMedia();
    } catch (...) {
        TearDown();
        throw;
    }
    if (stop_requested_.load()) {
        TearDown();
        throw std::runtime_error(kDisconnectedWhileStarting);
    }
}

void WindowsSenderSession::StartMedia() {
    // The link client that would carry the packets comes with the encoder; until then
    // the capture has no sink.
    std::unique_ptr<VideoSource> video =
        CreateGdiVideoSource(nullptr, display_index_, QualityPresetFor(options_.quality));
    video->Start();
    std::unique_ptr<VideoSource> previous;
    {
        std::lock_guard lock(mutex_);
        previous = std::exchange(video_source_, std::move(video));
    }
    if (previous) {
        previous->Stop();
    }
}

void WindowsSenderSession::Stop() {
    stop_requested_.store(true);
    TearDown();
}

void WindowsSenderSession::TearDown() {
    std::unique_ptr<StreamTransport> link;
    std::shared_ptr<ReverseInputInjector> injector;
    std::unique_ptr<VideoSource> video;
    {
        std::lock_guard lock(mutex_);
        link = std::move(link_);
        injector = std::move(injector_);
        video = std::move(video_source_);
    }
    if (video) {
        video->Stop();  // joins the capture thread
    }
    if (injector) {
        injector->ReleaseAll();
    }
    if (link) {
        link->Close();  // the receiver sees the session end
    }
}

}  // namespace nimbrel
