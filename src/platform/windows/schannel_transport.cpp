/*
 * Runs a TLS client over a connected socket with Schannel, which transforms buffers while this
 * code does the socket reads and writes. The constructor completes the handshake, checks the
 * peer's certificate against an expected fingerprint and fetches the record sizes that Send needs.
 * Received bytes collect in encrypted_, are decrypted record by record into decrypted_ and leave
 * through Receive. Bytes that arrive beyond the current message are kept for the next step, from
 * the handshake into the data phase as well.
 */
#include "platform/windows/schannel_transport.h"

// clang-format off
#include <windows.h>
#include <bcrypt.h>
#include <wincrypt.h>
// clang-format on

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <limits>
#include <stdexcept>

#include "net/base64url.h"
#include "platform/windows/win_connect_tcp.h"

namespace nimbrel {
namespace {

// Room added for one socket read, not a limit on what encrypted_ may hold.
constexpr std::size_t kReadBytes = 16384;
constexpr DWORD kProtocols = 0x800;         // TLS 1.2, client
constexpr DWORD kCredentialFlags = 0x181C;  // see the constructor
constexpr ULONG kContextRequest = 0x8C11C;  // see Handshake

// "<step> failed, SEC status=0x%08lx".
std::string SecurityText(const char* step, SECURITY_STATUS status) {
    // The longest step name used here, InitializeSecurityContext, gives 55 characters; snprintf
    // would cut a text that does not fit.
    std::array<char, 64> text{};
    std::snprintf(text.data(), text.size(), "%s failed, SEC status=0x%08lx", step,
                  static_cast<unsigned long>(status));
    return text.data();
}

}  // namespace

// The base64url form of the SHA-256 digest over the whole DER certificate, so a renewed
// certificate gets another fingerprint even if its key stays the same.
std::string CertificateFingerprint(std::span<const std::uint8_t> der) {
    BCRYPT_ALG_HANDLE algorithm = nullptr;
    BCRYPT_HASH_HANDLE hash = nullptr;
    std::array<std::uint8_t, 32> digest{};
    // Status 0 is success in BCrypt. After a failed step the later ones are skipped, and control
    // still reaches the cleanup below before anything is thrown.
    bool done = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0;
    done = done && BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
    done = done && BCryptHashData(hash, const_cast<PUCHAR>(der.data()),
                                  static_cast<ULONG>(der.size()), 0) == 0;
    done = done && BCryptFinishHash(hash, digest.data(), digest.size(), 0) == 0;
    // The hash object goes before the provider it was created from.
    if (hash != nullptr) {
        BCryptDestroyHash(hash);
    }
    if (algorithm != nullptr) {
        BCryptCloseAlgorithmProvider(algorithm, 0);
    }
    if (!done) {
        throw TlsHandshakeError("certificate hash failed");
    }
    return Base64UrlEncode(digest);
}

SchannelTransport::SchannelTransport(UniqueSocket connected_socket, const std::string& host,
                                     const std::string& expected_fingerprint,
                                     std::int32_t timeout_ms)
    : socket_(std::move(connected_socket)) {
    try {
        // The receive time-out bounds each read of the handshake.
        SetReceiveTimeout(timeout_ms);
        // No server-name check, manual credential validation, no default
        // client credentials, missing or offline revocation data ignored.
        SCHANNEL_CRED settings{};
        settings.dwVersion = SCHANNEL_CRED_VERSION;
        settings.grbitEnabledProtocols = kProtocols;
        settings.dwFlags = kCredentialFlags;
        TimeStamp expiry{};
        const SECURITY_STATUS acquired = AcquireCredentialsHandleA(
            nullptr, const_cast<char*>(UNISP_NAME_A), SECPKG_CRED_OUTBOUND, nullptr, &settings,
            nullptr, nullptr, &credentials_, &expiry);
        if (acquired != SEC_E_OK) {
            throw TlsHandshakeError(SecurityText("AcquireCredentialsHandle", acquired));
        }
        have_credentials_ = true;
        // The order matters: the certificate and the stream sizes can be queried once the
        // handshake has finished, and a mismatch throws before any application data is sent.
        Handshake(host);
        CheckPeerCertificate(expected_fingerprint);
        const SECURITY_STATUS queried =
            QueryContextAttributesA(&context_, SECPKG_ATTR_STREAM_SIZES, &sizes_);
        if (queried != SEC_E_OK) {
            throw TlsHandshakeError(SecurityText("SECPKG_ATTR_STREAM_SIZES", queried));
        }
    } catch (...) {
        // A constructor that throws gets no destructor call, so the handles acquired so far are
        // released here; the two flags tell which ones exist.
        ReleaseSecurity();
        socket_.Close();
        throw;
    }
}

SchannelTransport::~SchannelTransport() {
    Close();
    ReleaseSecurity();
}

// Clearing the flags makes a second call do nothing. The context is deleted before the credentials
// it was built with.
void SchannelTransport::ReleaseSecurity() {
    if (have_context_) {
        DeleteSecurityContext(&context_);
        have_context_ = false;
    }
    if (have_credentials_) {
        FreeCredentialsHandle(&credentials_);
        have_credentials_ = false;
    }
}

// Appends one socket read to encrypted_ and returns the socket's result: a byte count, 0 when the
// peer has closed, or a negative value on time-out. With 100 bytes held and 500 received, the
// vector grows to 16484 and is cut back to 600; on time-out or an exception it returns to 100.
int SchannelTransport::ReadMore() {
    const std::size_t held = encrypted_.size();
    encrypted_.resize(held + kReadBytes);
    std::int32_t received = -1;
    try {
        received = socket_.Receive(std::span(encrypted_).subspan(held));
    } catch (...) {
        encrypted_.resize(held);
        throw;
    }
    encrypted_.resize(held + static_cast<std::size_t>(std::max(received, 0)));
    return received;
}

void SchannelTransport::Handshake(const std::string& host) {
    // Sequence and replay detection, confidentiality, buffers allocated by
    // the provider, extended errors, stream mode, manual validation.
    std::vector<std::uint8_t> input;
    bool incomplete = false;
    SEC_CHAR* target = host.empty() ? nullptr : const_cast<SEC_CHAR*>(host.c_str());
    for (;;) {
        // The first pass has no context and sends the opening message without reading. Later
        // passes read when the input is used up or ends inside a message; leftover bytes are
        // processed first, since waiting for more could block on a peer that has already sent
        // everything.
        if (have_context_ && (incomplete || input.empty())) {
            // ReadMore appends to encrypted_, so the input is lent to that member for the call and
            // swapped back on both paths.
            encrypted_.swap(input);
            int received = 0;
            try {
                received = ReadMore();
            } catch (...) {
                encrypted_.swap(input);
                throw;
            }
            encrypted_.swap(input);
            if (received == 0) {
                throw TlsHandshakeError("receiver closed during TLS handshake");
            }
            if (received < 0) {
                throw TlsHandshakeError("TLS handshake timed out");
            }
        }
        // The second buffer starts empty; the provider marks it as SECBUFFER_EXTRA when bytes are
        // left over.
        SecBuffer in_buffers[2] = {{static_cast<unsigned long>(input.size()), SECBUFFER_TOKEN,
                                    input.empty() ? nullptr : input.data()},
                                   {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc in_desc{SECBUFFER_VERSION, 2, in_buffers};
        SecBuffer out_buffer{0, SECBUFFER_TOKEN, nullptr};
        SecBufferDesc out_desc{SECBUFFER_VERSION, 1, &out_buffer};
        ULONG attributes = 0;
        TimeStamp expiry{};
        // The first call passes the target name and receives a new context handle; later calls
        // pass that handle and the peer's bytes instead.
        const SECURITY_STATUS status = InitializeSecurityContextA(
            &credentials_, have_context_ ? &context_ : nullptr, have_context_ ? nullptr : target,
            kContextRequest, 0, 0, have_context_ ? &in_desc : nullptr, 0,
            have_context_ ? nullptr : &context_, &out_desc, &attributes, &expiry);
        // Records that there is now a context to delete; after other statuses of the first call
        // the handle must not be touched.
        if (!have_context_ &&
            (status == SEC_E_OK || status == SEC_I_CONTINUE_NEEDED ||
             status == SEC_E_INCOMPLETE_MESSAGE || status == SEC_I_INCOMPLETE_CREDENTIALS)) {
            have_context_ = true;
        }
        if (out_buffer.pvBuffer != nullptr) {
            // The provider allocated the token, and SendAll may throw, so a destructor frees it.
            struct Freer {
                void* token;
                ~Freer() { FreeContextBuffer(token); }
            } freer{out_buffer.pvBuffer};
            // Sent before the status is judged, so that an alert produced by a failing handshake
            // still reaches the peer.
            if (out_buffer.cbBuffer > 0) {
                socket_.SendAll(std::span(static_cast<const std::uint8_t*>(out_buffer.pvBuffer),
                                          out_buffer.cbBuffer));
            }
        }
        incomplete = status == SEC_E_INCOMPLETE_MESSAGE;
        if (incomplete) {
            continue;  // the whole input stays
        }
        // cbBuffer counts the unused bytes at the end of the input: with 900 bytes and 200 extra,
        // the first 700 are erased and the loop handles the rest without reading.
        if (in_buffers[1].BufferType == SECBUFFER_EXTRA && in_buffers[1].cbBuffer > 0) {
            input.erase(input.begin(), input.end() - in_buffers[1].cbBuffer);
        } else {
            input.clear();
        }
        switch (status) {
            case SEC_E_OK:
                // Bytes behind the last handshake message already belong to the data phase, and
                // Receive starts with them.
                encrypted_ = std::move(input);
                return;
            case SEC_I_CONTINUE_NEEDED:
                continue;
            case SEC_I_INCOMPLETE_CREDENTIALS:
                throw TlsHandshakeError("receiver requested a client certificate");
            default:
                throw TlsHandshakeError(SecurityText("InitializeSecurityContext", status));
        }
    }
}

void SchannelTransport::CheckPeerCertificate(const std::string& expected_fingerprint) {
    PCCERT_CONTEXT certificate = nullptr;
    if (QueryContextAttributesA(&context_, SECPKG_ATTR_REMOTE_CERT_CONTEXT, &certificate) !=
            SEC_E_OK ||
        certificate == nullptr) {
        throw TlsHandshakeError("receiver presented no certificate");
    }
    try {
        // Stored before the comparison, so PeerFingerprint has a value even when no fingerprint
        // was expected.
        peer_fingerprint_ = CertificateFingerprint(
            std::span<const std::uint8_t>(certificate->pbCertEncoded, certificate->cbCertEncoded));
    } catch (...) {
        // The query handed over a reference to the certificate, which is released on the error
        // path too.
        CertFreeCertificateContext(certificate);
        throw;
    }
    CertFreeCertificateContext(certificate);
    // An empty expectation skips the comparison, which is how ProbeFingerprint learns an unknown
    // value.
    if (!expected_fingerprint.empty() && expected_fingerprint != peer_fingerprint_) {
        throw FingerprintMismatchError(expected_fingerprint, peer_fingerprint_);
    }
}

void SchannelTransport::Send(std::span<const std::uint8_t> data) {
    // Held for the whole call: TLS records carry an implicit sequence number, so they must go out
    // in the order they were encrypted, and the pieces of two callers must not mix.
    std::lock_guard lock(send_mutex_);
    std::vector<std::uint8_t> record(sizes_.cbHeader + sizes_.cbMaximumMessage + sizes_.cbTrailer);
    while (!data.empty()) {
        // With a maximum of 16384, 40000 bytes go out as records of 16384, 16384 and 7232; empty
        // data sends nothing.
        const std::size_t piece = std::min<std::size_t>(data.size(), sizes_.cbMaximumMessage);
        // EncryptMessage works in place, so the caller's bytes are copied behind the header space,
        // with the trailer placed directly after the piece.
        std::memcpy(record.data() + sizes_.cbHeader, data.data(), piece);
        SecBuffer buffers[4] = {
            {sizes_.cbHeader, SECBUFFER_STREAM_HEADER, record.data()},
            {static_cast<unsigned long>(piece), SECBUFFER_DATA, record.data() + sizes_.cbHeader},
            {sizes_.cbTrailer, SECBUFFER_STREAM_TRAILER, record.data() + sizes_.cbHeader + piece},
            {0, SECBUFFER_EMPTY, nullptr}};
        SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
        const SECURITY_STATUS status = EncryptMessage(&context_, 0, &desc, 0);
        if (status != SEC_E_OK) {
            throw std::runtime_error(SecurityText("EncryptMessage", status));
        }
        // The lengths are read back after encryption because the provider may shorten the trailer.
        socket_.SendAll(std::span(record.data(),
                                  buffers[0].cbBuffer + buffers[1].cbBuffer + buffers[2].cbBuffer));
        data = data.subspan(piece);
    }
}

// Tries the cheapest source first: plaintext left over, then a record already held, then the
// socket. Returns the byte count, 0 at the end of the stream or for an empty buffer, and -1 on
// time-out.
std::int32_t SchannelTransport::Receive(std::span<std::uint8_t> buffer) {
    if (buffer.empty()) {
        return 0;
    }
    for (;;) {
        if (!decrypted_.empty()) {
            // A record may hold more than the caller asked for: 1000 bytes read with a 400-byte
            // buffer come out as 400, 400 and 200.
            const std::size_t count = std::min(buffer.size(), decrypted_.size());
            std::memcpy(buffer.data(), decrypted_.data(), count);
            decrypted_.erase(decrypted_.begin(), decrypted_.begin() + count);
            return static_cast<std::int32_t>(count);
        }
        // Tested after decrypted_ is drained, so data that came before the close is still
        // delivered.
        if (peer_closed_) {
            return 0;
        }
        if (!encrypted_.empty()) {
            // Decryption happens in place, and the provider relabels the four buffers as header,
            // data, trailer and extra in an order the loop below does not assume.
            SecBuffer buffers[4] = {
                {static_cast<unsigned long>(encrypted_.size()), SECBUFFER_DATA, encrypted_.data()},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr},
                {0, SECBUFFER_EMPTY, nullptr}};
            SecBufferDesc desc{SECBUFFER_VERSION, 4, buffers};
            const SECURITY_STATUS status = DecryptMessage(&context_, &desc, 0, nullptr);
            if (status == SEC_E_OK || status == SEC_I_CONTEXT_EXPIRED ||
                status == SEC_I_RENEGOTIATE) {
                std::size_t extra = 0;
                for (const SecBuffer& part : buffers) {
                    if (part.BufferType == SECBUFFER_DATA && part.pvBuffer != nullptr) {
                        const auto* bytes = static_cast<const std::uint8_t*>(part.pvBuffer);
                        decrypted_.insert(decrypted_.end(), bytes, bytes + part.cbBuffer);
                    } else if (part.BufferType == SECBUFFER_EXTRA) {
                        extra = part.cbBuffer;
                    }
                }
                // Must follow the copy above, because the data part points into encrypted_. What
                // stays is the start of the next record, or nothing when extra is 0.
                encrypted_.erase(encrypted_.begin(), encrypted_.end() - extra);
                if (status == SEC_I_CONTEXT_EXPIRED) {
                    peer_closed_ = true;
                } else if (status == SEC_I_RENEGOTIATE) {
                    throw std::runtime_error("TLS renegotiation requested by receiver");
                }
                // A record can carry no plaintext, so the loop goes round again instead of
                // returning 0, which would read as the end of the stream.
                continue;
            }
            if (status != SEC_E_INCOMPLETE_MESSAGE) {
                throw std::runtime_error(SecurityText("DecryptMessage", status));
            }
        }
        const int received = ReadMore();
        if (received < 0) {
            // A partly received record stays in encrypted_, so a later call carries on where this
            // one stopped.
            return -1;
        }
        if (received == 0) {
            peer_closed_ = true;
        }
    }
}

void SchannelTransport::SetReceiveTimeout(std::int32_t timeout_ms) {
    socket_.SetTimeout(SO_RCVTIMEO, "SO_RCVTIMEO", timeout_ms);
}

void SchannelTransport::SetSendTimeout(std::int32_t timeout_ms) {
    socket_.SetTimeout(SO_SNDTIMEO, "SO_SNDTIMEO", timeout_ms);
}

void SchannelTransport::Close() {
    // The security handles stay until the destructor, which calls this first.
    socket_.Close();
}

std::unique_ptr<StreamTransport> OpenSchannelTransport(const std::string& host, std::uint16_t port,
                                                       const std::string& expected_fingerprint,
                                                       std::int32_t timeout_ms) {
    const WinsockReference winsock;
    return std::make_unique<SchannelTransport>(ConnectTcp(host, port, timeout_ms), host,
                                               expected_fingerprint, timeout_ms);
}

// Makes a full handshake just to read the certificate and sends no application data; connection
// and TLS failures alike give an empty result.
std::optional<std::string> ProbeFingerprint(const std::string& host, std::uint16_t port,
                                            std::int32_t timeout_ms) {
    try {
        std::unique_ptr<StreamTransport> transport =
            OpenSchannelTransport(host, port, "", timeout_ms);
        std::string fingerprint = transport->PeerFingerprint();
        transport->Close();
        if (!fingerprint.empty()) {
            return fingerprint;
        }
    } catch (const std::exception&) {
        // Any failure means: no fingerprint to learn.
    }
    return std::nullopt;
}

}  // namespace nimbrel
