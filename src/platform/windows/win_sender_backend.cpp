/*
 * Implements the sender backend for Windows by joining discovery, display listing, sessions, the
 * control connection and photo preparation behind one interface. The factory functions build it
 * from a configuration, by default with the standard store path and discovery destinations. One
 * store of known receivers is created with the backend and is used both for sessions and for
 * choosing the control connection's pin.
 */
#include "platform/windows/win_sender_backend.h"

#include <stdexcept>
#include <utility>

#include "platform/windows/schannel_transport.h"
#include "platform/windows/utf16.h"
#include "platform/windows/wic_photo.h"
#include "platform/windows/win_device_name.h"
#include "platform/windows/win_display_list.h"
#include "platform/windows/win_sender_session.h"
#include "protocol/identity.h"

namespace nimbrel {
namespace {

constexpr std::int32_t kDiscoveryWindowMs = 2500;
constexpr std::int32_t kFingerprintProbeTimeoutMs = 2500;
constexpr std::int32_t kControlConnectTimeoutMs = 5000;
constexpr std::uint32_t kPhotoMaxEdgePx = 1920;
constexpr float kPhotoQuality = 0.9f;

// Keeps no state besides the store, which serialises its own work; every
// operation may run on several threads at once.
class WindowsSenderBackend final : public ISenderBackend {
  public:
    // The configuration is taken by value, so both of its members can be moved out. The store path
    // is settled here for the backend's whole life.
    explicit WindowsSenderBackend(WindowsSenderBackendConfig config)
        : discovery_destinations_(std::move(config.discovery_destinations)),
          store_(std::make_shared<KnownReceivers>(std::move(config.store_path))) {}

    std::vector<LinkTarget> Discover(const std::vector<std::string>& extra_hosts) override {
        // A configured value replaces the default destinations rather than adding to them, while
        // extra_hosts is passed along in either case.
        return RunDiscovery(kDiscoveryWindowMs, extra_hosts,
                            discovery_destinations_.value_or(DefaultDiscoveryDestinations()));
    }

    std::vector<DisplayInfo> ListDisplays() override { return ListWindowsDisplays(); }

    std::unique_ptr<ISenderSession> CreateSession(const LinkTarget& target,
                                                  std::uint32_t display_index,
                                                  SenderCastOptions options,
                                                  SessionEndedCallback) override {
        // The session is given the backend's own store, so both work on the same known receivers.
        return std::make_unique<WindowsSenderSession>(target, display_index, options, store_);
    }

    std::unique_ptr<StreamTransport> OpenControlTransport(const LinkTarget& target) override {
        // The pin has to be settled before connecting because the transport is opened with it; if
        // this throws, no control connection is attempted. The probe has its own timeout, separate
        // from the connect timeout below.
        const std::string pin =
            store_->ControlChannelPin(target, MakeTlsFingerprintProbe(kFingerprintProbeTimeoutMs));
        return OpenSchannelTransport(target.host, kControlPort, pin, kControlConnectTimeoutMs);
    }

    std::vector<std::uint8_t> PreparePhoto(const std::string& path) override {
        // Checked before the conversion so that a malformed path is reported with this message.
        if (!protocol::IsValidUtf8(path)) {
            throw std::runtime_error("path is not valid UTF-8");
        }
        return PrepareWicPhoto(Utf8ToUtf16(path), kPhotoMaxEdgePx, kPhotoQuality);
    }

    // Derived from the name at each call: "desk" gives "windows-desk", and a changed name changes
    // the id too.
    std::string DeviceId() override { return "windows-" + DeviceName(); }
    std::string DeviceName() override { return WindowsDeviceName(); }

  private:
    const std::optional<DiscoveryDestinations> discovery_destinations_;
    // Shared ownership allows the store to outlive the backend if a session still holds it.
    const std::shared_ptr<KnownReceivers> store_;
};

}  // namespace

std::unique_ptr<ISenderBackend> CreateWindowsSenderBackend() {
    // A nullopt here leaves the choice to Discover, which then works out the default destinations
    // at each call.
    return CreateWindowsSenderBackend(WindowsSenderBackendConfig{
        .store_path = DefaultStorePath(), .discovery_destinations = std::nullopt});
}

std::unique_ptr<ISenderBackend> CreateWindowsSenderBackend(WindowsSenderBackendConfig config) {
    return std::make_unique<WindowsSenderBackend>(std::move(config));
}

}  // namespace nimbrel
