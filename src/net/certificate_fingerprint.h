#pragma once

#include <openssl/x509.h>

#include <cstdint>
#include <span>
#include <string>

namespace nimbrel {

// Length of every certificate fingerprint: 32 bytes of SHA-256 in base64url.
inline constexpr std::size_t kFingerprintLength = 43;

// The pin of a certificate: unpadded base64url of the SHA-256 of its DER bytes.
std::string CertificateFingerprint(std::span<const std::uint8_t> der_bytes);
// The same for a parsed certificate; throws std::runtime_error when it cannot be encoded.
std::string CertificateFingerprint(X509* certificate);

}  // namespace nimbrel
