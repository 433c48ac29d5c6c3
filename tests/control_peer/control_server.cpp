#include "control_peer/control_server.h"

#include <exception>
#include <random>

#include "net/tls_transport.h"

namespace nimbrel::test {
namespace {

constexpr std::int32_t kHandshakeTimeoutMs = 5000;

std::filesystem::path FreshStateDir() {
    std::random_device random;
    auto dir = std::filesystem::temp_directory_path() /
               ("quillora-control-server-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

ControlServer::ControlServer(Script script, const std::string& address)
    : script_(std::move(script)),
      address_(address),
      state_dir_(FreshStateDir()),
      context_(TlsServerContext::LoadOrCreate(state_dir_, "scripted receiver")),
      listener_(address, 0) {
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
    for (auto& thread : threads_) {
        thread.join();
    }
    std::error_code ignored;
    std::filesystem::remove_all(state_dir_, ignored);
}

std::unique_ptr<StreamTransport> ControlServer::Connect() const {
    return OpenTlsTransport(address_, Port(), "", kHandshakeTimeoutMs);
}

void ControlServer::AcceptLoop() {
    for (int index = 0;; ++index) {
        UniqueFd connection;
        try {
            connection = listener_.Accept(0);
        } catch (const std::exception&) {
            return;  // closed
        }
        if (!connection.IsValid()) {
            continue;
        }
        ++connections_;
        std::shared_ptr<ScriptedPeer> peer;
        try {
            peer = std::make_shared<ScriptedPeer>(std::make_unique<TlsTransport>(
                std::move(connection), context_, kHandshakeTimeoutMs));
        } catch (const std::exception&) {
            continue;  // the sender gave up during the handshake
        }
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
