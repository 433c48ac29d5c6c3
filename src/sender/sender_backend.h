#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/link_target.h"
#include "net/stream_transport.h"
#include "sender/display_info.h"
#include "sender/sender_cast_options.h"
#include "sender/sender_session.h"

namespace nimbrel {

// Called at most once by a session, on one of its own threads, when its link
// ends for any reason other than the session's own Stop.
using SessionEndedCallback = std::function<void(const std::string& reason)>;

// Everything the controller needs from the platform. Every operation may be
// called from several threads at once.
class ISenderBackend {
  public:
    virtual ~ISenderBackend() = default;

    // One discovery pass: broadcast plus each extra host; the receivers that
    // answered, in the order found. May throw.
    virtual std::vector<LinkTarget> Discover(const std::vector<std::string>& extra_hosts) = 0;
    // The attached displays in enumeration order. May throw.
    virtual std::vector<DisplayInfo> ListDisplays() = 0;
    // A new, not yet started session bound to these values.
    virtual std::unique_ptr<ISenderSession> CreateSession(const LinkTarget& target,
                                                          std::uint32_t display_index,
                                                          SenderCastOptions options,
                                                          SessionEndedCallback on_ended) = 0;
    // A connected TLS stream to the receiver's control channel; never plaintext.
    virtual std::unique_ptr<StreamTransport> OpenControlTransport(const LinkTarget& target) = 0;
    // The image file at the UTF-8 path re-encoded as JPEG.
    virtual std::vector<std::uint8_t> PreparePhoto(const std::string& path) = 0;
    // The sender's identity strings for the control channel (HELLO tags 3 and 4).
    virtual std::string DeviceId() = 0;
    virtual std::string DeviceName() = 0;
};

}  // namespace nimbrel
