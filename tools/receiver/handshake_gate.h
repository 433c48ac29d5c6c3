// A connection's first stage, from accept until its HELLO (TLS handshake
// included), which another thread may cut short: the session pool drops the
// longest waiting connection of a full port to make room for a new one.
//
// The gate keeps a second descriptor of the connection's socket. Shutting that
// socket down wakes the session thread wherever it waits on the first one (the
// TLS handshake's poll, a read), so a dropped connection gives its thread back
// at once. The second descriptor is closed by then and once the peer has sent
// HELLO, so it is never a number already reused for another file.
//
// Threads: Drop from any thread; Establish, Dropped and End from the session
// thread.
#pragma once

#include <mutex>

#include "base/unique_fd.h"

namespace nimbrel::receiver {

class HandshakeGate {
  public:
    // wake_socket: a duplicate of the connection's descriptor. Without one (no
    // descriptor to spare) a dropped session still ends, but only when its
    // thread next looks at the gate or its handshake deadline passes.
    explicit HandshakeGate(UniqueFd wake_socket) : wake_socket_(std::move(wake_socket)) {}
    HandshakeGate(const HandshakeGate&) = delete;
    HandshakeGate& operator=(const HandshakeGate&) = delete;

    // Ends the first stage by force: true, and the socket is shut down, unless
    // the peer already sent HELLO.
    bool Drop();
    // The peer sent HELLO: from now on Drop refuses. False when it came too
    // late, after Drop.
    bool Establish();
    bool Dropped() const;
    // The session is over: the duplicate descriptor goes now, not when the
    // session object does (which may be much later).
    void End();

  private:
    enum class Stage { kWaiting, kEstablished, kDropped };

    mutable std::mutex mutex_;
    Stage stage_ = Stage::kWaiting;  // guarded by mutex_
    UniqueFd wake_socket_;           // guarded by mutex_; open only while kWaiting
};

}  // namespace nimbrel::receiver
