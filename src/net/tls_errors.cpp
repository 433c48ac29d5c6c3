#include "net/tls_errors.h"

#include <utility>

namespace nimbrel {

FingerprintMismatchError::FingerprintMismatchError(std::string expected, std::string actual)
    : TlsHandshakeError("certificate fingerprint mismatch: expected " + expected + " got " +
                        actual),
      expected_(std::move(expected)),
      actual_(std::move(actual)) {}

}  // namespace nimbrel
