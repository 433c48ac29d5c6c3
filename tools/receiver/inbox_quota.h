// How many bytes the inbox may hold, shared by every content session of the
// receiver. An accepted offer reserves its whole size until the item is stored
// or given up, so that senders at once cannot together go past the quota.
//
// Thread-safe.
#pragma once

#include <cstdint>
#include <string>

#include "base/mutex.h"

namespace nimbrel::receiver {

class InboxQuota {
  public:
    // An accepted item's share of the quota, given back when destroyed.
    class Reservation {
      public:
        Reservation() = default;
        Reservation(Reservation&& other) noexcept;
        Reservation& operator=(Reservation&& other) noexcept;
        ~Reservation();

      private:
        friend class InboxQuota;
        Reservation(InboxQuota* quota, std::uint64_t bytes) : quota_(quota), bytes_(bytes) {}

        InboxQuota* quota_ = nullptr;
        std::uint64_t bytes_ = 0;
    };

    InboxQuota(std::string directory, std::uint64_t quota_bytes);

    // A reservation of bytes when the files in the inbox plus every other
    // reservation leave room for them; nothing otherwise.
    bool Reserve(std::uint64_t bytes, Reservation& reservation);

  private:
    // The regular files in the directory, except this process's part files
    // (their items hold reservations). mutex_ held.
    std::uint64_t StoredBytes() const;
    void Release(std::uint64_t bytes);

    const std::string directory_;
    const std::uint64_t quota_bytes_;
    Mutex mutex_;
    std::uint64_t reserved_bytes_ GUARDED_BY(mutex_) = 0;
};

}  // namespace nimbrel::receiver
