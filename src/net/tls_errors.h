#pragma once

#include <stdexcept>
#include <string>

namespace nimbrel {

// How every FingerprintMismatchError's text starts.
inline constexpr const char* kFingerprintMismatchText = "certificate fingerprint mismatch";

// A failure of the TLS handshake or of the certificate check.
class TlsHandshakeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The receiver's certificate is not the pinned one. The text shows both
// fingerprints escaped: the pin comes from a file that may hold anything.
class FingerprintMismatchError : public TlsHandshakeError {
  public:
    FingerprintMismatchError(std::string expected, std::string actual);

    const std::string& Expected() const { return expected_; }
    const std::string& Actual() const { return actual_; }

  private:
    std::string expected_;
    std::string actual_;
};

}  // namespace nimbrel
