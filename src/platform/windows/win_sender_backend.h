#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "net/discovery.h"
#include "net/known_receivers.h"
#include "sender/sender_backend.h"

namespace nimbrel {

struct WindowsSenderBackendConfig {
    // The known-receivers file shared by every session and control channel.
    std::filesystem::path store_path;
    // Where discovery broadcasts go; unset: DefaultDiscoveryDestinations() at
    // every pass.
    std::optional<DiscoveryDestinations> discovery_destinations;
};

// The Windows implementation of everything the controller needs from the
// platform: discovery over Winsock, the display list, the Schannel control
// channel with the pinned receivers, photo preparation with WIC and the
// sender's identity. Sessions connect and check the receiver but cannot cast
// yet (see WindowsSenderSession). Keeps the store at its default path in the
// data folder.
std::unique_ptr<ISenderBackend> CreateWindowsSenderBackend();
std::unique_ptr<ISenderBackend> CreateWindowsSenderBackend(WindowsSenderBackendConfig config);

}  // namespace nimbrel
