#pragma once

#include <memory>

#include "sender/sender_backend.h"

namespace nimbrel {

// The Linux implementation of everything the controller needs from the platform:
// discovery, the RandR display list, casting sessions (X11 capture, PulseAudio, XTest),
// the TLS control channel, photo preparation and the sender's identity. Keeps the
// known-receivers store at its default path in the data folder.
std::unique_ptr<ISenderBackend> CreateLinuxSenderBackend();

}  // namespace nimbrel
