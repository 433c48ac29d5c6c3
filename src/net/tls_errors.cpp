/*
 * Puts printable forms of both fingerprints in the message but keeps the strings as given in the
 * members, moved there after the base class has read them.
 */
#include "net/tls_errors.h"

#include <utility>

#include "base/printable_text.h"

namespace nimbrel {

FingerprintMismatchError::FingerprintMismatchError(std::string expected, std::string actual)
    : TlsHandshakeError(std::string(kFingerprintMismatchText) + ": expected " +
                        PrintableText(expected) + " got " + PrintableText(actual)),
      expected_(std::move(expected)),
      actual_(std::move(actual)) {}

}  // namespace nimbrel
