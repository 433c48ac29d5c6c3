/*
 * Gives the controller its Linux services by forwarding each request to the module that does the
 * work. Sessions and control connections share one known-receivers store, so both resolve a
 * receiver's pins from the same records. The display list comes from the compositor or from X11
 * depending on the session type, and an index from it is what a later CreateSession expects.
 */
#include "platform/linux/linux_sender_backend.h"

#include <stdexcept>
#include <utility>

#include "net/known_receivers.h"
#include "net/tls_transport.h"
#include "platform/linux/device_name.h"
#include "platform/linux/linux_sender_session.h"
#include "platform/linux/monitors.h"
#include "platform/linux/photo_prepare.h"
#include "platform/linux/session_type.h"
#include "platform/linux/wayland_outputs.h"
#include "protocol/identity.h"

namespace nimbrel {
namespace {

constexpr std::int32_t kDiscoveryWindowMs = 2500;
constexpr std::int32_t kControlConnectTimeoutMs = 5000;
constexpr std::uint32_t kPhotoMaxEdgePx = 1920;
constexpr float kPhotoQuality = 0.9f;

// The controller's platform. Keeps no state besides the store, which serialises its own
// work; every operation may run on several threads at once.
class LinuxSenderBackend final : public ISenderBackend {
  public:
    explicit LinuxSenderBackend(LinuxSenderBackendConfig config)
        : discovery_destinations_(std::move(config.discovery_destinations)),
          store_(config.store ? std::move(config.store)
                              : std::make_shared<KnownReceivers>(std::move(config.store_path))) {}

    std::vector<LinkTarget> Discover(const std::vector<std::string>& extra_hosts) override {
        // The default destinations are computed on every pass, even when configured ones replace
        // them.
        return RunDiscovery(kDiscoveryWindowMs, extra_hosts,
                            discovery_destinations_.value_or(DefaultDiscoveryDestinations()));
    }

    std::vector<DisplayInfo> ListDisplays() override {
        if (IsWaylandSession()) {
            return ListWaylandOutputs();
        }
        std::vector<DisplayInfo> displays;
        for (const MonitorEntry& monitor : EnumerateMonitors()) {
            // Passes on the monitor's own index rather than the position in this list, because a
            // session finds its monitor by comparing against that index.
            displays.push_back({static_cast<std::int32_t>(monitor.index), monitor.device_name,
                                monitor.width, monitor.height});
        }
        return displays;
    }

    std::unique_ptr<ISenderSession> CreateSession(const LinkTarget& target,
                                                  std::uint32_t display_index,
                                                  SenderCastOptions options,
                                                  SessionEndedCallback on_ended) override {
        // The session gets its own reference to the store, so the store stays alive as long as the
        // session does.
        return std::make_unique<LinuxSenderSession>(target, display_index, options, store_,
                                                    std::move(on_ended), DeviceName());
    }

    std::unique_ptr<StreamTransport> OpenControlTransport(const LinkTarget& target) override {
        // The pin has to be settled before connecting, since the TLS transport is opened with it.
        // The fingerprint probe has its own time limit, separate from the connect timeout.
        const std::string pin =
            store_->ControlChannelPin(target, MakeTlsFingerprintProbe(kFingerprintProbeTimeoutMs));
        return OpenTlsTransport(target.host, kControlPort, pin, kControlConnectTimeoutMs);
    }

    std::vector<std::uint8_t> PreparePhoto(const std::string& path) override {
        if (!protocol::IsValidUtf8(path)) {
            throw std::runtime_error("path is not valid UTF-8");
        }
        // The qualifier is needed: inside the class the plain name finds this one-argument member
        // instead of the free function.
        return nimbrel::PreparePhoto(path, kPhotoMaxEdgePx, kPhotoQuality);
    }

    // Built from the host name on each call, so the id changes when the machine is renamed.
    std::string DeviceId() override { return "windows-" + DeviceName(); }
    std::string DeviceName() override { return LocalDeviceName(); }

  private:
    // Both members are const after construction, which lets concurrent operations read them
    // without a lock.
    const std::optional<DiscoveryDestinations> discovery_destinations_;
    const std::shared_ptr<KnownReceivers> store_;
};

}  // namespace

std::unique_ptr<ISenderBackend> CreateLinuxSenderBackend() {
    return CreateLinuxSenderBackend(
        LinuxSenderBackendConfig{.store_path = DefaultStorePath(),
                                 .store = nullptr,
                                 .discovery_destinations = std::nullopt});
}

std::unique_ptr<ISenderBackend> CreateLinuxSenderBackend(LinuxSenderBackendConfig config) {
    return std::make_unique<LinuxSenderBackend>(std::move(config));
}

}  // namespace nimbrel
