// The receiver's end of test connections on a loopback address, on whichever
// socket API the build has: BSD sockets with TLS on Linux, Winsock without TLS
// on Windows (the Windows edition has no TLS server side). Tests that script a
// receiver listen here and let the sender under test reach them with
// ConnectPeer, so the same test runs in both builds.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/stream_transport.h"

namespace nimbrel::test {

// Listens on `address` at a free port. Accept may block on one thread while
// Close comes from another.
class PeerListener {
  public:
    // Throws when the address cannot be listened on.
    explicit PeerListener(const std::string& address);
    ~PeerListener();
    PeerListener(const PeerListener&) = delete;
    PeerListener& operator=(const PeerListener&) = delete;

    std::uint16_t Port() const;
    // The next connection, its handshake done; nullptr when the client gave
    // up during the handshake. Throws once Close was called.
    std::unique_ptr<StreamTransport> Accept();
    void Close();

  private:
    class Impl;
    std::unique_ptr<Impl> impl_;
};

// The sender's end of a connection to a PeerListener (no pin: the test
// receiver's certificate is fresh for every listener).
std::unique_ptr<StreamTransport> ConnectPeer(const std::string& address, std::uint16_t port);

}  // namespace nimbrel::test
