/*
 * Counts the users of a descriptor so that Close can shut the socket down at once but leave
 * closing the descriptor to whoever finishes last. mutex_ guards the flag, the count and the
 * descriptor together.
 */
#include "net/shared_socket.h"

#include <sys/socket.h>

#include <stdexcept>
#include <utility>

#include "net/socket_error.h"

namespace nimbrel {

// The source loses its owner, so its destructor does not give the same lease back twice.
SharedSocket::Lease::Lease(Lease&& other) noexcept
    : owner_(std::exchange(other.owner_, nullptr)), fd_(std::exchange(other.fd_, -1)) {}

SharedSocket::Lease::~Lease() {
    if (owner_ != nullptr) {
        owner_->ReleaseLease();
    }
}

SharedSocket::SharedSocket(UniqueFd fd) : fd_(std::move(fd)) {}

// A Lease keeps a plain pointer to this object and must be gone before it is destroyed.
SharedSocket::~SharedSocket() {
    Close();
}

SharedSocket::Lease SharedSocket::Acquire() {
    std::optional<Lease> lease = TryAcquire();
    if (!lease) {
        throw std::runtime_error(kSocketClosedText);
    }
    return std::move(*lease);
}

std::optional<SharedSocket::Lease> SharedSocket::TryAcquire() {
    MutexLock lock(mutex_);
    if (closed_ || !fd_.IsValid()) {
        return std::nullopt;
    }
    ++lease_count_;
    return Lease(this, fd_.Get());
}

void SharedSocket::Close() {
    MutexLock lock(mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    if (fd_.IsValid()) {
        ::shutdown(fd_.Get(), SHUT_RDWR);
        if (lease_count_ == 0) {
            fd_.Reset();
        }
    }
}

bool SharedSocket::IsClosed() const {
    MutexLock lock(mutex_);
    return closed_;
}

void SharedSocket::ReleaseLease() {
    MutexLock lock(mutex_);
    --lease_count_;
    if (closed_ && lease_count_ == 0) {
        fd_.Reset();
    }
}

}  // namespace nimbrel
