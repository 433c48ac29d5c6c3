/*
 * Hashes DER bytes and returns the digest as text; the X509 overload first serializes the
 * certificate, then takes the same path.
 */
#include "net/certificate_fingerprint.h"

#include <openssl/sha.h>

#include <array>
#include <stdexcept>
#include <vector>

#include "net/base64url.h"
#include "net/openssl_error.h"

namespace nimbrel {

std::string CertificateFingerprint(std::span<const std::uint8_t> der_bytes) {
    std::array<std::uint8_t, SHA256_DIGEST_LENGTH> digest{};
    SHA256(der_bytes.data(), der_bytes.size(), digest.data());
    return Base64UrlEncode(digest);
}

std::string CertificateFingerprint(X509* certificate) {
    // With a null output i2d_X509 only reports the encoded length.
    const int der_length = i2d_X509(certificate, nullptr);
    if (der_length <= 0) {
        throw std::runtime_error(OpenSslFailureText("i2d_X509"));
    }
    std::vector<std::uint8_t> der(static_cast<std::size_t>(der_length));
    // i2d_X509 advances the pointer it is given, so it gets a copy.
    unsigned char* cursor = der.data();
    i2d_X509(certificate, &cursor);
    return CertificateFingerprint(der);
}

}  // namespace nimbrel
