#pragma once

#include <optional>

#include "base/mutex.h"
#include "base/unique_fd.h"

namespace nimbrel {

// A connected socket that one thread may close while others are using it.
//
// Every use holds a Lease for the duration of one socket call (or one wait).
// Close marks the socket closed and shuts it down in both directions, which
// wakes any thread blocked in recv, send or poll on it; the descriptor itself
// is closed once the last lease is gone, so no thread ever uses a descriptor
// number that has already been reused for another file.
class SharedSocket {
  public:
    class Lease {
      public:
        Lease(Lease&& other) noexcept;
        Lease& operator=(Lease&&) = delete;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        ~Lease();

        int Fd() const { return fd_; }

      private:
        friend class SharedSocket;
        Lease(SharedSocket* owner, int fd) : owner_(owner), fd_(fd) {}

        SharedSocket* owner_ = nullptr;
        int fd_ = -1;
    };

    explicit SharedSocket(UniqueFd fd);
    ~SharedSocket();
    SharedSocket(const SharedSocket&) = delete;
    SharedSocket& operator=(const SharedSocket&) = delete;

    // Throws "socket closed" once Close was called.
    Lease Acquire();
    // Nothing once Close was called.
    std::optional<Lease> TryAcquire();
    void Close();
    bool IsClosed() const;

  private:
    void ReleaseLease();

    mutable Mutex mutex_;
    UniqueFd fd_ GUARDED_BY(mutex_);
    int lease_count_ GUARDED_BY(mutex_) = 0;
    bool closed_ GUARDED_BY(mutex_) = false;
};

}  // namespace nimbrel
