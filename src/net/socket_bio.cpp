/*
 * Builds an OpenSSL BIO method that borrows the standard socket functions and replaces just the
 * write, so that send can carry MSG_NOSIGNAL.
 */
#include "net/socket_bio.h"

#include <sys/socket.h>

#include <cerrno>

namespace nimbrel {
namespace {

int WriteNoSignal(BIO* bio, const char* data, int size) {
    int fd = -1;
    BIO_get_fd(bio, &fd);
    // Cleared because BIO_sock_should_retry consults errno for a result of 0 too, where send
    // leaves an old value in place.
    errno = 0;
    const ssize_t sent = ::send(fd, data, static_cast<std::size_t>(size), MSG_NOSIGNAL);
    // Flags from an earlier write must not survive, or OpenSSL would take a final failure for one
    // worth retrying.
    BIO_clear_retry_flags(bio);
    if (sent <= 0 && BIO_sock_should_retry(static_cast<int>(sent))) {
        BIO_set_retry_write(bio);
    }
    return static_cast<int>(sent);
}

// The standard socket BIO with only its write replaced; made once, kept for
// the life of the process.
const BIO_METHOD* NoSignalSocketMethod() {
    static const BIO_METHOD* const method = [] {
        const BIO_METHOD* socket_method = BIO_s_socket();
        BIO_METHOD* derived =
            BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK | BIO_TYPE_DESCRIPTOR,
                         "socket without SIGPIPE");
        // The static keeps this null, so later calls fail as well without another attempt.
        if (derived == nullptr) {
            return static_cast<BIO_METHOD*>(nullptr);
        }
        BIO_meth_set_write(derived, WriteNoSignal);
        BIO_meth_set_read(derived, BIO_meth_get_read(socket_method));
        BIO_meth_set_puts(derived, BIO_meth_get_puts(socket_method));
        BIO_meth_set_ctrl(derived, BIO_meth_get_ctrl(socket_method));
        BIO_meth_set_create(derived, BIO_meth_get_create(socket_method));
        BIO_meth_set_destroy(derived, BIO_meth_get_destroy(socket_method));
        return derived;
    }();
    return method;
}

}  // namespace

BIO* NewSocketBio(int fd) {
    const BIO_METHOD* method = NoSignalSocketMethod();
    if (method == nullptr) {
        return nullptr;
    }
    BIO* bio = BIO_new(method);
    if (bio != nullptr) {
        // BIO_NOCLOSE leaves the descriptor open when the BIO is freed; the caller still has to
        // close it.
        BIO_set_fd(bio, fd, BIO_NOCLOSE);
    }
    return bio;
}

}  // namespace nimbrel
