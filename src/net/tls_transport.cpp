/*
 * Carries a byte stream over TLS on a non-blocking socket that a sending and a receiving thread
 * use at once. A constructor sets up the SSL object in Start, runs the handshake and, for a
 * client, compares the peer's fingerprint. Send and Receive then share one pattern: LockedCall
 * makes a single OpenSSL call and returns a snapshot of its outcome, and WaitForSocket polls
 * without the SSL lock when OpenSSL needs the socket to be ready. After a failed call each loop
 * first asks whether the socket was closed locally, because the failure would otherwise be blamed
 * on the peer.
 */
#include "net/tls_transport.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <openssl/err.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <stdexcept>

#include "net/certificate_fingerprint.h"
#include "net/connect_tcp.h"
#include "net/openssl_error.h"
#include "net/socket_bio.h"
#include "net/socket_error.h"
#include "net/tls_server_context.h"

namespace nimbrel {
namespace {

// Receive returns its count as an int32, so one call must not read more than that can hold.
constexpr std::size_t kMaxCallBytes = std::numeric_limits<std::int32_t>::max();

using Clock = std::chrono::steady_clock;

SslCtxPtr MakeClientContext() {
    SslCtxPtr context(SSL_CTX_new(TLS_client_method()));
    if (!context) {
        throw TlsHandshakeError(OpenSslFailureText("SSL_CTX_new"));
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // Receivers use self-signed certificates; trust comes from the fingerprint.
    SSL_CTX_set_verify(context.get(), SSL_VERIFY_NONE, nullptr);
    SSL_CTX_set_options(context.get(), SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // We have no client certificate: stop the handshake when one is requested.
    SSL_CTX_set_client_cert_cb(context.get(), [](SSL*, X509**, EVP_PKEY**) { return -1; });
    return context;
}

bool IsIpLiteral(const std::string& host) {
    in6_addr address{};
    return inet_pton(AF_INET, host.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, host.c_str(), &address) == 1;
}

// Milliseconds left until deadline for poll; -1 (no limit) without a deadline.
int RemainingMs(const std::optional<Clock::time_point>& deadline) {
    if (!deadline) {
        return -1;
    }
    // Rounds up, so 0.4 ms left waits 1 ms instead of giving up early. A passed deadline is raised
    // to 0, since poll takes a negative value as no limit.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - Clock::now());
    return static_cast<int>(std::max<std::int64_t>(left.count(), 0));
}

void CheckTimeout(std::int32_t timeout_ms) {
    if (timeout_ms < 0) {
        throw StepError("SO_RCVTIMEO", EINVAL);
    }
}

}  // namespace

// What one SSL call left behind, copied under the lock so that the caller can judge it even after
// another thread has used the same SSL object.
struct TlsTransport::CallResult {
    int return_value = 0;
    int ssl_error = SSL_ERROR_NONE;
    int system_error = 0;
    int reason = 0;            // OpenSSL reason code for SSL_ERROR_SSL
    std::string failure_text;  // OpenSSL reason text for SSL_ERROR_SSL
    bool renegotiation_requested = false;
};

TlsTransport::TlsTransport(UniqueFd connected_socket, const std::string& host,
                           const std::string& expected_fingerprint, std::int32_t timeout_ms)
    : socket_(std::move(connected_socket)) {
    CheckTimeout(timeout_ms);
    SslCtxPtr context = MakeClientContext();
    // The SSL object holds its own reference to the context, so the local handle may go when the
    // constructor ends.
    Start(context.get(), timeout_ms);
    SSL_set_connect_state(ssl_.get());
    // Must come before the handshake: the name travels in the client's first message.
    if (!host.empty() && !IsIpLiteral(host)) {
        SSL_set_tlsext_host_name(ssl_.get(), host.c_str());
    }
    RunHandshake(timeout_ms, "SSL_connect");
    CheckPeerCertificate(expected_fingerprint);
}

TlsTransport::TlsTransport(UniqueFd connected_socket, const TlsServerContext& context,
                           std::int32_t timeout_ms)
    : socket_(std::move(connected_socket)) {
    CheckTimeout(timeout_ms);
    Start(context.NativeHandle(), timeout_ms);
    SSL_set_accept_state(ssl_.get());
    RunHandshake(timeout_ms, "SSL_accept");
}

void TlsTransport::RequestRenegotiation() {
    const CallResult result =
        LockedCall([](SSL* ssl) { return SSL_renegotiate(ssl) == 1 ? SSL_do_handshake(ssl) : 0; });
    // The request is out once OpenSSL waits for the peer's answer.
    if (result.return_value <= 0 && result.ssl_error != SSL_ERROR_WANT_READ &&
        result.ssl_error != SSL_ERROR_WANT_WRITE) {
        throw TlsHandshakeError("SSL_renegotiate failed, OpenSSL error=" + result.failure_text);
    }
}

TlsTransport::~TlsTransport() {
    Close();
}

void TlsTransport::Start(SSL_CTX* context, std::int32_t timeout_ms) {
    receive_timeout_ms_ = timeout_ms;
    SharedSocket::Lease lease = socket_.Acquire();
    // Still inside the constructor; the lock costs nothing and keeps every use
    // of ssl_ under it.
    MutexLock lock(ssl_mutex_);
    ssl_.reset(SSL_new(context));
    if (!ssl_) {
        throw TlsHandshakeError(OpenSslFailureText("SSL_new"));
    }
    const int flags = fcntl(lease.Fd(), F_GETFL);
    if (flags < 0 || fcntl(lease.Fd(), F_SETFL, flags | O_NONBLOCK) != 0) {
        throw StepError("O_NONBLOCK", errno);
    }
    // The BIO does not own the descriptor; socket_ does.
    BIO* bio = NewSocketBio(lease.Fd());
    if (bio == nullptr) {
        throw TlsHandshakeError(OpenSslFailureText("BIO_new"));
    }
    // The SSL object now owns the BIO. With the same BIO for both directions it takes over a
    // single reference, so nothing is freed here.
    SSL_set_bio(ssl_.get(), bio, bio);
    // Partial writes let SSL_write_ex succeed with less than it was given; Send goes on from the
    // count it reports.
    SSL_set_mode(ssl_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_set_msg_callback(ssl_.get(), &TlsTransport::OnMessage);
    SSL_set_msg_callback_arg(ssl_.get(), this);
}

template <typename Call>
TlsTransport::CallResult TlsTransport::LockedCall(Call&& call) {
    // The lease keeps the descriptor number valid for the socket BIO.
    SharedSocket::Lease lease = socket_.Acquire();
    MutexLock lock(ssl_mutex_);
    // SSL_get_error looks at this thread's error queue, so a leftover entry would make a plain
    // want-read look like SSL_ERROR_SSL. errno starts at 0 so that a 0 afterwards means no system
    // call reported an error, which RunHandshake and Receive take as the peer having closed.
    ERR_clear_error();
    errno = 0;
    CallResult result;
    result.return_value = call(ssl_.get());
    // Saved before the calls below can change it.
    result.system_error = errno;
    if (result.return_value <= 0) {
        result.ssl_error = SSL_get_error(ssl_.get(), result.return_value);
    }
    if (result.ssl_error == SSL_ERROR_SSL) {
        // Peeking leaves the entry in the queue for TakeOpenSslErrorText.
        result.reason = ERR_GET_REASON(ERR_peek_error());
        result.failure_text = TakeOpenSslErrorText();
    } else {
        ERR_clear_error();
    }
    result.renegotiation_requested = renegotiation_requested_;
    return result;
}

bool TlsTransport::WaitForSocket(Direction direction, int timeout_ms) {
    SharedSocket::Lease lease = socket_.Acquire();
    pollfd entry{lease.Fd(), static_cast<short>(direction == Direction::kRead ? POLLIN : POLLOUT),
                 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, timeout_ms);
        if (ready >= 0) {
            // POLLERR and POLLHUP count as ready too; the caller's next SSL call then meets the
            // real error.
            return ready > 0;
        }
        if (errno != EINTR) {
            throw StepError("poll", errno);
        }
    }
}

void TlsTransport::RunHandshake(std::int32_t timeout_ms, const char* step) {
    // One deadline for the whole handshake: a peer that sends a byte now and
    // then must not keep it going for longer.
    std::optional<Clock::time_point> deadline;
    if (timeout_ms > 0) {
        deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    for (;;) {
        const CallResult result = LockedCall([](SSL* ssl) { return SSL_do_handshake(ssl); });
        if (result.return_value == 1) {
            MutexLock lock(ssl_mutex_);
            handshake_done_ = true;
            return;
        }
        if (socket_.IsClosed()) {
            throw std::runtime_error(kSocketClosedText);
        }
        switch (result.ssl_error) {
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE: {
                const Direction direction =
                    result.ssl_error == SSL_ERROR_WANT_READ ? Direction::kRead : Direction::kWrite;
                // With a timeout of 5000 ms and 1200 ms already used, this wait gets at most 3800
                // ms.
                if (!WaitForSocket(direction, RemainingMs(deadline))) {
                    throw TlsHandshakeError("TLS handshake timed out");
                }
                break;
            }
            // Comes from the client context's certificate callback, which returns -1.
            case SSL_ERROR_WANT_X509_LOOKUP:
                throw TlsHandshakeError("receiver requested a client certificate");
            case SSL_ERROR_ZERO_RETURN:
                throw TlsHandshakeError("receiver closed during TLS handshake");
            case SSL_ERROR_SYSCALL:
                if (result.system_error == 0) {
                    throw TlsHandshakeError("receiver closed during TLS handshake");
                }
                // EPIPE arises from writing to a closed connection, so it is put down to sending;
                // other errors are put down to receiving.
                throw StepError(result.system_error == EPIPE ? "TCP send" : "TCP receive",
                                result.system_error);
            default:
                if (result.reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
                    throw TlsHandshakeError("receiver closed during TLS handshake");
                }
                throw TlsHandshakeError(std::string(step) +
                                        " failed, OpenSSL error=" + result.failure_text);
        }
    }
}

// Runs for clients only; on the server side peer_fingerprint_ stays empty.
void TlsTransport::CheckPeerCertificate(const std::string& expected_fingerprint) {
    X509Ptr certificate;
    {
        MutexLock lock(ssl_mutex_);
        certificate.reset(SSL_get1_peer_certificate(ssl_.get()));
    }
    if (!certificate) {
        throw TlsHandshakeError("receiver presented no certificate");
    }
    peer_fingerprint_ = CertificateFingerprint(certificate.get());
    // The strings must match exactly, so a pin has to be spelled the way CertificateFingerprint
    // spells it.
    if (!expected_fingerprint.empty() && expected_fingerprint != peer_fingerprint_) {
        throw FingerprintMismatchError(expected_fingerprint, peer_fingerprint_);
    }
}

// arg is the pointer that Start registered; it stays valid because the object can be neither
// copied nor moved. Requests that arrive during the first handshake are ignored, and the flag is
// not cleared once set.
void TlsTransport::OnMessage(int write_p, int, int content_type, const void* buf, std::size_t len,
                             SSL*, void* arg) {
    // Runs inside an SSL call, so under ssl_mutex_.
    auto* self = static_cast<TlsTransport*>(arg);
    if (write_p == 0 && content_type == SSL3_RT_HANDSHAKE && len > 0 && self->handshake_done_ &&
        static_cast<const std::uint8_t*>(buf)[0] == SSL3_MT_HELLO_REQUEST) {
        self->renegotiation_requested_ = true;
    }
}

void TlsTransport::Send(std::span<const std::uint8_t> data) {
    MutexLock send_lock(send_mutex_);
    while (!data.empty()) {
        const std::size_t chunk_bytes = std::min(data.size(), kMaxCallBytes);
        std::size_t written_bytes = 0;
        // data advances on success alone, so a retry offers OpenSSL the same bytes and length, as
        // it requires after a want-read or want-write.
        const CallResult result = LockedCall(
            [&](SSL* ssl) { return SSL_write_ex(ssl, data.data(), chunk_bytes, &written_bytes); });
        if (result.return_value == 1) {
            data = data.subspan(written_bytes);
            continue;
        }
        if (socket_.IsClosed()) {
            throw std::runtime_error(kSocketClosedText);
        }
        switch (result.ssl_error) {
            case SSL_ERROR_WANT_WRITE:
            case SSL_ERROR_WANT_READ: {
                // Read again for each wait, so a new timeout reaches a running Send. Each wait
                // gets the full time; the limit is not for the whole message.
                const std::int32_t timeout_ms = send_timeout_ms_;
                const Direction direction =
                    result.ssl_error == SSL_ERROR_WANT_WRITE ? Direction::kWrite : Direction::kRead;
                if (!WaitForSocket(direction, timeout_ms > 0 ? timeout_ms : -1)) {
                    throw StepError("TCP send", ETIMEDOUT);
                }
                break;
            }
            case SSL_ERROR_SYSCALL:
                throw StepError("TCP send", result.system_error);
            default:
                throw std::runtime_error("SSL_write failed, OpenSSL error=" + result.failure_text);
        }
    }
}

// Returns the number of bytes read, 0 at the end of the stream and -1 when the timeout passes
// without data; an empty buffer also gives 0. A renegotiation request and the end of the stream
// are remembered, so while the socket is open later calls answer from the flags without asking
// OpenSSL.
std::int32_t TlsTransport::Receive(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) {
        return 0;
    }
    if (socket_.IsClosed()) {
        throw std::runtime_error(kSocketClosedText);
    }
    if (renegotiation_seen_) {
        throw std::runtime_error("TLS renegotiation requested by receiver");
    }
    if (peer_closed_) {
        return 0;
    }
    const std::int32_t timeout_ms = receive_timeout_ms_;
    // One deadline covers the whole call, because TLS records without application data can wake
    // the loop and still yield nothing to return.
    std::optional<Clock::time_point> deadline;
    if (timeout_ms > 0) {
        deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
    }
    const std::size_t want_bytes = std::min(buffer.size(), kMaxCallBytes);
    for (;;) {
        std::size_t read_bytes = 0;
        const CallResult result = LockedCall(
            [&](SSL* ssl) { return SSL_read_ex(ssl, buffer.data(), want_bytes, &read_bytes); });
        renegotiation_seen_ = result.renegotiation_requested;
        if (result.return_value == 1) {
            // Data that came before a renegotiation request is still delivered.
            return static_cast<std::int32_t>(read_bytes);
        }
        if (socket_.IsClosed()) {
            throw std::runtime_error(kSocketClosedText);
        }
        if (renegotiation_seen_) {
            throw std::runtime_error("TLS renegotiation requested by receiver");
        }
        switch (result.ssl_error) {
            case SSL_ERROR_ZERO_RETURN:
                peer_closed_ = true;
                return 0;
            case SSL_ERROR_WANT_READ:
            case SSL_ERROR_WANT_WRITE: {
                const Direction direction =
                    result.ssl_error == SSL_ERROR_WANT_READ ? Direction::kRead : Direction::kWrite;
                if (!WaitForSocket(direction, RemainingMs(deadline))) {
                    return -1;
                }
                break;
            }
            case SSL_ERROR_SYSCALL:
                if (result.system_error == 0) {
                    peer_closed_ = true;
                    return 0;
                }
                throw StepError("TCP receive", result.system_error);
            default:
                throw std::runtime_error("SSL_read failed, OpenSSL error=" + result.failure_text);
        }
    }
}

// Receive reads the value once near its start, so a change applies from the next call. A closed
// socket is reported ahead of a bad value.
void TlsTransport::SetReceiveTimeout(std::int32_t timeout_ms) {
    if (socket_.IsClosed()) {
        throw StepError("SO_RCVTIMEO", EBADF);
    }
    CheckTimeout(timeout_ms);
    receive_timeout_ms_ = timeout_ms;
}

void TlsTransport::SetSendTimeout(std::int32_t timeout_ms) {
    if (socket_.IsClosed()) {
        throw StepError("SO_SNDTIMEO", EBADF);
    }
    if (timeout_ms < 0) {
        throw StepError("SO_SNDTIMEO", EINVAL);
    }
    send_timeout_ms_ = timeout_ms;
}

// Takes neither send_mutex_ nor ssl_mutex_, so it can interrupt a Send that is waiting. No TLS
// close message is sent; both contexts set SSL_OP_IGNORE_UNEXPECTED_EOF, so OpenSSL treats the
// bare TCP end as the end of the stream.
void TlsTransport::Close() {
    socket_.Close();
}

// The connect and the handshake each get timeout_ms, so together they may take longer than that.
std::unique_ptr<StreamTransport> OpenTlsTransport(const std::string& host, std::uint16_t port,
                                                  const std::string& expected_fingerprint,
                                                  std::int32_t timeout_ms) {
    return std::make_unique<TlsTransport>(ConnectTcp(host, port, timeout_ms), host,
                                          expected_fingerprint, timeout_ms);
}

}  // namespace nimbrel
