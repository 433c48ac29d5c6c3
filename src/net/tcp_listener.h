#pragma once

#include <cstdint>
#include <string>

#include "base/unique_fd.h"
#include "net/shared_socket.h"

namespace nimbrel {

// A listening TCP socket bound to one numeric address and port (port 0 picks a
// free one). Accept may block on one thread while Close comes from another.
class TcpListener {
  public:
    // Throws std::invalid_argument "listen address is invalid" or
    // "TCP bind failed, error=<errno>" / "TCP listen failed, error=<errno>".
    TcpListener(const std::string& address, std::uint16_t port);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    std::uint16_t Port() const { return port_; }
    // A connected blocking socket with Nagle's algorithm disabled, or an
    // invalid UniqueFd when timeout_ms passed first (0: wait without limit).
    // Throws "socket closed" once Close was called.
    UniqueFd Accept(std::int32_t timeout_ms);
    // Stops listening and wakes a blocked Accept.
    void Close();

  private:
    SharedSocket socket_;
    std::uint16_t port_ = 0;
};

}  // namespace nimbrel
