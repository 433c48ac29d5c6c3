#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/mutex.h"
#include "base/unique_fd.h"
#include "net/openssl_handles.h"
#include "net/shared_socket.h"
#include "net/stream_transport.h"
#include "net/tls_errors.h"

namespace nimbrel {

class TlsServerContext;

// TLS StreamTransport over a connected TCP socket (OpenSSL).
//
// The client side trusts the receiver's certificate by its fingerprint only: no
// chain or host-name check; an empty expected fingerprint accepts any
// certificate (used to learn it). The constructor runs the whole handshake; a
// constructed object is ready for use.
//
// Threads and locking. One SSL object serves a sending thread and a receiving
// thread at once, which OpenSSL does not allow on its own. The socket is
// therefore non-blocking and every SSL call is made under ssl_mutex_, which is
// held only for the call itself and never while waiting: when OpenSSL wants
// more bytes (or room to write), the thread drops the lock and waits in poll on
// the socket. Whole Send calls are serialized by send_mutex_ (taken before
// ssl_mutex_) so that the records of two messages never interleave. Close
// shuts the socket down, which wakes every poll; the waiting thread then finds
// the socket closed and throws "socket closed".
class TlsTransport final : public StreamTransport {
  public:
    // Client. Throws TlsHandshakeError (FingerprintMismatchError when the
    // certificate is not the expected one) or the socket errors of PlainTransport.
    TlsTransport(UniqueFd connected_socket, const std::string& host,
                 const std::string& expected_fingerprint, std::int32_t timeout_ms);
    // Server side of an accepted connection, presenting the context's certificate.
    TlsTransport(UniqueFd connected_socket, const TlsServerContext& context,
                 std::int32_t timeout_ms);
    ~TlsTransport() override;
    TlsTransport(const TlsTransport&) = delete;
    TlsTransport& operator=(const TlsTransport&) = delete;

    void Send(std::span<const std::uint8_t> data) override;
    std::int32_t Receive(std::span<std::uint8_t> buffer) override;
    void SetReceiveTimeout(std::int32_t timeout_ms) override;
    void SetSendTimeout(std::int32_t timeout_ms) override;
    void Close() override;
    // Server side, TLS 1.2 only: sends a renegotiation request (HelloRequest).
    // Senders refuse it; the reference receiver asks on demand to test that.
    // Throws TlsHandshakeError when OpenSSL cannot send the request.
    void RequestRenegotiation();
    bool IsSecure() const override { return true; }
    std::string PeerFingerprint() const override { return peer_fingerprint_; }

  private:
    enum class Direction { kRead, kWrite };
    struct CallResult;

    void Start(SSL_CTX* context, std::int32_t timeout_ms);
    void RunHandshake(std::int32_t timeout_ms, const char* step);
    void CheckPeerCertificate(const std::string& expected_fingerprint);
    // Runs one SSL call under ssl_mutex_ and collects what went wrong.
    template <typename Call>
    CallResult LockedCall(Call&& call);
    // Waits until the socket is ready; false when timeout_ms passed (-1: no limit).
    bool WaitForSocket(Direction direction, int timeout_ms);
    static void OnMessage(int write_p, int version, int content_type, const void* buf,
                          std::size_t len, SSL* ssl, void* arg);

    SharedSocket socket_;
    Mutex send_mutex_;
    Mutex ssl_mutex_;
    SslPtr ssl_ GUARDED_BY(ssl_mutex_);
    // Set once the first handshake is done, before any other thread sees us.
    bool handshake_done_ = false;
    // Set by OnMessage inside an SSL call, read under ssl_mutex_.
    bool renegotiation_requested_ = false;
    std::atomic<std::int32_t> receive_timeout_ms_{0};
    std::atomic<std::int32_t> send_timeout_ms_{0};
    std::string peer_fingerprint_;     // fixed once constructed
    bool peer_closed_ = false;         // receiving thread only
    bool renegotiation_seen_ = false;  // receiving thread only
};

// ConnectTcp, then a client TlsTransport on the socket.
std::unique_ptr<StreamTransport> OpenTlsTransport(const std::string& host, std::uint16_t port,
                                                  const std::string& expected_fingerprint,
                                                  std::int32_t timeout_ms);

}  // namespace nimbrel
