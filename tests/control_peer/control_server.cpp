/*
 * Accepts connections on one thread and runs the test's script for each on another. Shutdown
 * depends on its order: closing the listener ends the accept loop, and closing the peers then ends
 * their connections under scripts that are still running, before their threads are joined.
 */
#include "control_peer/control_server.h"

#include <exception>

namespace nimbrel::test {

ControlServer::ControlServer(Script script, const std::string& address)
    : script_(std::move(script)), address_(address), listener_(address) {
    accept_thread_ = std::thread([this] { AcceptLoop(); });
}

ControlServer::~ControlServer() {
    listener_.Close();
    accept_thread_.join();
    {
        std::lock_guard lock(mutex_);
        for (auto& peer : peers_) {
            peer->Close();
        }
    }
    // No lock is needed: the accept thread has been joined, so the vector no longer grows.
    for (auto& thread : threads_) {
        thread.join();
    }
}

std::unique_ptr<StreamTransport> ControlServer::Connect() const {
    return ConnectPeer(address_, Port());
}

void ControlServer::AcceptLoop() {
    for (int index = 0;; ++index) {
        std::unique_ptr<StreamTransport> connection;
        try {
            connection = listener_.Accept();
        } catch (const std::exception&) {
            return;  // closed
        }
        // Failed handshakes count too, and they use up a script index.
        ++connections_;
        if (!connection) {
            continue;  // the sender gave up during the handshake
        }
        auto peer = std::make_shared<ScriptedPeer>(std::move(connection));
        std::lock_guard lock(mutex_);
        peers_.push_back(peer);
        threads_.emplace_back([this, peer, index] {
            try {
                script_(*peer, index);
            } catch (const std::exception&) {
                // The sender went away mid-script; the test checks what it saw.
            }
            peer->Close();
        });
    }
}

}  // namespace nimbrel::test
