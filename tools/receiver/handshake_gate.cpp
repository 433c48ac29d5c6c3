/*
 * Settles under one mutex whether Drop or Establish comes first; the first to act wins and the
 * other returns false.
 */
#include "handshake_gate.h"

#include <sys/socket.h>

namespace nimbrel::receiver {

bool HandshakeGate::Drop() {
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::kEstablished) {
        return false;
    }
    stage_ = Stage::kDropped;
    // shutdown acts on the connection itself, so it must come before the close; closing this
    // duplicate alone would leave the session thread waiting.
    if (wake_socket_.IsValid()) {
        ::shutdown(wake_socket_.Get(), SHUT_RDWR);
        wake_socket_.Reset();
    }
    return true;
}

bool HandshakeGate::Establish() {
    std::lock_guard lock(mutex_);
    if (stage_ == Stage::kDropped) {
        return false;
    }
    stage_ = Stage::kEstablished;
    wake_socket_.Reset();
    return true;
}

bool HandshakeGate::Dropped() const {
    std::lock_guard lock(mutex_);
    return stage_ == Stage::kDropped;
}

void HandshakeGate::End() {
    std::lock_guard lock(mutex_);
    wake_socket_.Reset();
}

}  // namespace nimbrel::receiver
