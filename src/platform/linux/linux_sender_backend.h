#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "net/discovery.h"
#include "net/known_receivers.h"
#include "sender/sender_backend.h"

namespace nimbrel {

struct LinuxSenderBackendConfig {
    // The known-receivers file shared by every session and control channel.
    std::filesystem::path store_path;
    // When set, the store itself (shared with the caller, who may Forget pins
    // in it); store_path is then unused.
    std::shared_ptr<KnownReceivers> store;
    // Where discovery broadcasts go; unset: DefaultDiscoveryDestinations() at every pass,
    // so that interfaces that came up since are reached too.
    std::optional<DiscoveryDestinations> discovery_destinations;
};

// The Linux implementation of everything the controller needs from the platform:
// discovery, the display list (RandR, or the compositor's outputs on Wayland), casting
// sessions (X11 capture or the desktop portal, PulseAudio, XTest or the portal),
// the TLS control channel, photo preparation and the sender's identity. Keeps the
// known-receivers store at its default path in the data folder.
std::unique_ptr<ISenderBackend> CreateLinuxSenderBackend();
std::unique_ptr<ISenderBackend> CreateLinuxSenderBackend(LinuxSenderBackendConfig config);

}  // namespace nimbrel
