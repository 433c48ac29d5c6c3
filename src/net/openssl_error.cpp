/*
 * Turns the calling thread's pending OpenSSL errors into text for failure messages.
 */
#include "net/openssl_error.h"

#include <openssl/err.h>

namespace nimbrel {

std::string TakeOpenSslErrorText() {
    const unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0) {
        return "unknown";
    }
    // Null when OpenSSL has no text for the code, so the number is reported instead.
    const char* reason = ERR_reason_error_string(code);
    return reason != nullptr ? reason : "code " + std::to_string(code);
}

std::string OpenSslFailureText(std::string_view step) {
    return std::string(step) + " failed, OpenSSL error=" + TakeOpenSslErrorText();
}

}  // namespace nimbrel
