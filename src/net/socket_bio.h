#pragma once

#include <openssl/bio.h>

namespace nimbrel {

// An OpenSSL socket BIO over fd (not owned) that writes with MSG_NOSIGNAL, so
// writing to a connection the peer has closed fails with EPIPE instead of
// raising SIGPIPE and ending the process. Returns nullptr on failure.
BIO* NewSocketBio(int fd);

}  // namespace nimbrel
