// A connected socket that one thread may close while others are using it.
//
// Close marks the socket closed, shuts it down in both directions and closes
// the handle at once: on Windows closing the handle is what cancels a recv or
// send blocked on it (a shutdown alone leaves a blocked recv waiting). The
// handle is read under the lock for each socket call, so a closed socket is
// never handed out again.
#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>

#include "platform/windows/winsock.h"

namespace nimbrel {

class WinSharedSocket {
  public:
    explicit WinSharedSocket(UniqueSocket socket) : socket_(std::move(socket)) {}
    ~WinSharedSocket() { Close(); }
    WinSharedSocket(const WinSharedSocket&) = delete;
    WinSharedSocket& operator=(const WinSharedSocket&) = delete;

    // The handle for one socket call; throws "socket closed" once Close was
    // called.
    SOCKET Acquire();
    // Nothing once Close was called.
    std::optional<SOCKET> TryAcquire();
    void Close();
    bool IsClosed() const;

    // The socket calls of both transports. SendAll writes every byte (a "TCP
    // send" error otherwise); Receive returns a positive count, 0 once the
    // peer closed, -1 on the receive time-out (a "TCP receive" error
    // otherwise); SetTimeout sets SO_RCVTIMEO or SO_SNDTIMEO in milliseconds
    // (an error named `step` on failure). Each throws "socket closed" after
    // Close.
    void SendAll(std::span<const std::uint8_t> data);
    std::int32_t Receive(std::span<std::uint8_t> buffer);
    void SetTimeout(int option, const char* step, std::int32_t timeout_ms);

  private:
    mutable std::mutex mutex_;  // guards everything below
    UniqueSocket socket_;
    bool closed_ = false;
};

}  // namespace nimbrel
