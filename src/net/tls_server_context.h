#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <string>

#include "net/openssl_handles.h"

namespace nimbrel {

// The server side of TLS for a receiver: one self-signed certificate and its
// key, kept in a state folder so that the fingerprint senders pin stays the
// same across restarts. Immutable once built; share it between accept threads.
class TlsServerContext {
  public:
    static constexpr const char* kCertificateFileName = "tls-certificate.pem";
    static constexpr const char* kKeyFileName = "tls-key.pem";

    // Loads the certificate and key from state_dir, or, when neither file is
    // there, creates a new self-signed pair (EC P-256, common name
    // common_name) and stores it, the key file with mode 0600. Throws
    // std::runtime_error when the files exist but cannot be used.
    static TlsServerContext LoadOrCreate(const std::filesystem::path& state_dir,
                                         const std::string& common_name);

    // The fingerprint senders pin for this certificate.
    const std::string& Fingerprint() const { return fingerprint_; }
    SSL_CTX* NativeHandle() const { return context_.get(); }

  private:
    TlsServerContext(SslCtxPtr context, std::string fingerprint);

    SslCtxPtr context_;
    std::string fingerprint_;
};

}  // namespace nimbrel
