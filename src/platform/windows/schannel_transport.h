#pragma once

// clang-format off
#include "platform/windows/winsock.h"
#define SECURITY_WIN32
#include <security.h>
#include <schannel.h>
// clang-format on

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/stream_transport.h"
#include "net/tls_errors.h"
#include "platform/windows/win_shared_socket.h"

namespace nimbrel {

// TLS StreamTransport over a connected Winsock socket, on the SSPI Schannel
// provider (TLS 1.2 client).
//
// The receiver's certificate is trusted by its fingerprint only: no chain or
// host-name check; an empty expected fingerprint accepts any certificate (used
// to learn it). The constructor runs the whole handshake and the check; a
// constructed object is ready for use.
//
// Threads: Send is serialized by send_mutex_; Receive is used by one thread at
// a time and owns the two receive buffers; Close may come from any thread and
// closes the socket, which ends a blocked Send or Receive with "socket
// closed". Encryption and decryption use the one security context without a
// common lock, which Schannel allows for one sender and one receiver.
class SchannelTransport final : public StreamTransport {
  public:
    // Throws TlsHandshakeError (FingerprintMismatchError when the certificate is
    // not the expected one) or the socket errors of WinPlainTransport.
    SchannelTransport(UniqueSocket connected_socket, const std::string& host,
                      const std::string& expected_fingerprint, std::int32_t timeout_ms);
    ~SchannelTransport() override;
    SchannelTransport(const SchannelTransport&) = delete;
    SchannelTransport& operator=(const SchannelTransport&) = delete;

    void Send(std::span<const std::uint8_t> data) override;
    std::int32_t Receive(std::span<std::uint8_t> buffer) override;
    void SetReceiveTimeout(std::int32_t timeout_ms) override;
    void SetSendTimeout(std::int32_t timeout_ms) override;
    void Close() override;
    bool IsSecure() const override { return true; }
    std::string PeerFingerprint() const override { return peer_fingerprint_; }

  private:
    void Handshake(const std::string& host);
    void CheckPeerCertificate(const std::string& expected_fingerprint);
    // One socket read of at most 16 KiB appended to encrypted_: the count, 0
    // when the peer closed, -1 on the receive time-out.
    int ReadMore();
    void ReleaseSecurity();

    WinsockReference winsock_;
    WinSharedSocket socket_;
    std::mutex send_mutex_;
    CredHandle credentials_{};
    bool have_credentials_ = false;
    CtxtHandle context_{};
    bool have_context_ = false;
    SecPkgContext_StreamSizes sizes_{};
    std::string peer_fingerprint_;         // fixed once constructed
    std::vector<std::uint8_t> encrypted_;  // receiving thread only
    std::vector<std::uint8_t> decrypted_;  // receiving thread only
    bool peer_closed_ = false;             // receiving thread only
};

// ConnectTcp under a Winsock reference of its own, then a SchannelTransport.
std::unique_ptr<StreamTransport> OpenSchannelTransport(const std::string& host, std::uint16_t port,
                                                       const std::string& expected_fingerprint,
                                                       std::int32_t timeout_ms);

// The receiver's certificate fingerprint, learnt with an unpinned handshake;
// nothing when it is empty or anything failed.
std::optional<std::string> ProbeFingerprint(const std::string& host, std::uint16_t port,
                                            std::int32_t timeout_ms);

// Unpadded base64url SHA-256 of a DER certificate (BCrypt).
std::string CertificateFingerprint(std::span<const std::uint8_t> der);

}  // namespace nimbrel
