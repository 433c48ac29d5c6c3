#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "control_peer/scripted_peer.h"
#include "net/stream_transport.h"
#include "support/peer_listener.h"

namespace nimbrel::test {

// A control-channel listener on a loopback address (free port), TLS where the
// build has a TLS server (see PeerListener). Every
// accepted connection runs the script on a thread of its own; the destructor
// closes the listener and every connection and joins all threads.
class ControlServer {
  public:
    using Script = std::function<void(ScriptedPeer& peer, int connection_index)>;

    explicit ControlServer(Script script, const std::string& address = "127.0.0.1");
    ~ControlServer();
    ControlServer(const ControlServer&) = delete;
    ControlServer& operator=(const ControlServer&) = delete;

    const std::string& Address() const { return address_; }
    std::uint16_t Port() const { return listener_.Port(); }
    int Connections() const { return connections_.load(); }
    // A client transport to this server.
    std::unique_ptr<StreamTransport> Connect() const;

  private:
    void AcceptLoop();

    Script script_;
    std::string address_;
    PeerListener listener_;
    std::atomic<int> connections_{0};
    std::mutex mutex_;
    std::vector<std::shared_ptr<ScriptedPeer>> peers_;
    std::vector<std::thread> threads_;
    std::thread accept_thread_;
};

}  // namespace nimbrel::test
