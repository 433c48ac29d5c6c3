#include "platform/windows/win_shared_socket.h"

#include <stdexcept>

namespace nimbrel {

SOCKET WinSharedSocket::Acquire() {
    const std::optional<SOCKET> handle = TryAcquire();
    if (!handle) {
        throw std::runtime_error("socket closed");
    }
    return *handle;
}

std::optional<SOCKET> WinSharedSocket::TryAcquire() {
    std::lock_guard lock(mutex_);
    if (closed_ || !socket_.IsValid()) {
        return std::nullopt;
    }
    return socket_.Get();
}

void WinSharedSocket::Close() {
    std::lock_guard lock(mutex_);
    if (closed_) {
        return;
    }
    closed_ = true;
    if (socket_.IsValid()) {
        ::shutdown(socket_.Get(), SD_BOTH);
        socket_.Reset();
    }
}

bool WinSharedSocket::IsClosed() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

}  // namespace nimbrel
