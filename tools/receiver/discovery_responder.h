// Answers DISCOVER datagrams with an ANNOUNCE naming this receiver, its casting
// port and (unless told not to) its certificate fingerprint. The answer goes to
// the DISCOVER's source address only. One thread, owned here, joined by the
// destructor.
#pragma once

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "base/unique_fd.h"
#include "event_log.h"

namespace nimbrel::receiver {

struct AnnounceInfo {
    std::string name;
    std::uint16_t cast_port = 0;
    std::string fingerprint;  // empty: none advertised
};

class DiscoveryResponder {
  public:
    // Binds at once (port 0 picks one); throws "<step> failed, error=<errno>".
    DiscoveryResponder(const std::string& bind_address, std::uint16_t port, AnnounceInfo info,
                       EventLog& events);
    ~DiscoveryResponder();
    DiscoveryResponder(const DiscoveryResponder&) = delete;
    DiscoveryResponder& operator=(const DiscoveryResponder&) = delete;

    std::uint16_t port() const { return port_; }

  private:
    void Run();
    void Answer(const std::uint8_t* data, std::size_t size, const void* from, unsigned from_size);

    AnnounceInfo info_;
    EventLog& events_;
    EventBudget violations_;  // the responder's thread only
    UniqueFd socket_;
    std::uint16_t port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

}  // namespace nimbrel::receiver
