/*
 * Implements PeerListener over TCP with TLS, with a server identity made in a temporary folder for
 * each listener. Accept takes a TCP connection and then runs the TLS handshake on it, while
 * ConnectPeer opens the matching client end.
 */
#include <filesystem>
#include <random>
#include <system_error>

#include "net/tcp_listener.h"
#include "net/tls_server_context.h"
#include "net/tls_transport.h"
#include "support/peer_listener.h"

namespace nimbrel::test {
namespace {

constexpr std::int32_t kHandshakeTimeoutMs = 5000;

std::filesystem::path FreshStateDir() {
    std::random_device random;
    auto dir = std::filesystem::temp_directory_path() /
               ("quillora-peer-" + std::to_string(random()) + std::to_string(random()));
    std::filesystem::create_directories(dir);
    return dir;
}

}  // namespace

class PeerListener::Impl {
  public:
    explicit Impl(const std::string& address)
        : state_dir_(FreshStateDir()),
          context_(TlsServerContext::LoadOrCreate(state_dir_, "scripted receiver")),
          listener_(address, 0) {}
    // Uses the error_code overload so that a failed removal does not throw out of the destructor.
    ~Impl() {
        std::error_code ignored;
        std::filesystem::remove_all(state_dir_, ignored);
    }

    // Has to stay ahead of context_: members are initialized in declaration order, and the context
    // is loaded from this folder.
    std::filesystem::path state_dir_;
    TlsServerContext context_;
    TcpListener listener_;
};

PeerListener::PeerListener(const std::string& address) : impl_(std::make_unique<Impl>(address)) {}

// Defined here because unique_ptr needs the complete Impl to delete it.
PeerListener::~PeerListener() = default;

std::uint16_t PeerListener::Port() const {
    return impl_->listener_.Port();
}

std::unique_ptr<StreamTransport> PeerListener::Accept() {
    // Outside the try block, so an exception from the listener reaches the caller instead of
    // becoming nullptr.
    UniqueFd connection = impl_->listener_.Accept(0);
    if (!connection.IsValid()) {
        return nullptr;
    }
    try {
        return std::make_unique<TlsTransport>(std::move(connection), impl_->context_,
                                              kHandshakeTimeoutMs);
    } catch (const std::exception&) {
        return nullptr;  // the client gave up during the handshake
    }
}

void PeerListener::Close() {
    impl_->listener_.Close();
}

std::unique_ptr<StreamTransport> ConnectPeer(const std::string& address, std::uint16_t port) {
    return OpenTlsTransport(address, port, "", kHandshakeTimeoutMs);
}

}  // namespace nimbrel::test
