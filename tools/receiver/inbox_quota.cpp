/*
 * Admits items into the inbox by comparing the bytes on disk plus the bytes promised to unfinished
 * items with a fixed quota. Reserve does the check and the booking under one lock. The Reservation
 * it fills calls Release when it is destroyed or overwritten, so a promise ends with its owner.
 */
#include "inbox_quota.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "content_inbox.h"

namespace nimbrel::receiver {

// The source is left with a null quota_, so the bytes are released once, by the new owner.
InboxQuota::Reservation::Reservation(Reservation&& other) noexcept
    : quota_(std::exchange(other.quota_, nullptr)), bytes_(std::exchange(other.bytes_, 0)) {}

InboxQuota::Reservation& InboxQuota::Reservation::operator=(Reservation&& other) noexcept {
    if (this != &other) {
        if (quota_ != nullptr) {
            quota_->Release(bytes_);
        }
        quota_ = std::exchange(other.quota_, nullptr);
        bytes_ = std::exchange(other.bytes_, 0);
    }
    return *this;
}

InboxQuota::Reservation::~Reservation() {
    if (quota_ != nullptr) {
        quota_->Release(bytes_);
    }
}

InboxQuota::InboxQuota(std::string directory, std::uint64_t quota_bytes)
    : directory_(std::move(directory)), quota_bytes_(quota_bytes) {}

bool InboxQuota::Reserve(std::uint64_t bytes, Reservation& reservation) {
    MutexLock lock(mutex_);
    const std::uint64_t used = StoredBytes() + reserved_bytes_;
    // Files alone may already exceed the quota, so that is tested first; otherwise the subtraction
    // would wrap. With quota 100 and used 70, a request for 40 fails because 40 > 30.
    if (used > quota_bytes_ || bytes > quota_bytes_ - used) {
        return false;
    }
    reserved_bytes_ += bytes;
    reservation = Reservation(this, bytes);
    return true;
}

void InboxQuota::Release(std::uint64_t bytes) {
    MutexLock lock(mutex_);
    reserved_bytes_ -= bytes;
}

std::uint64_t InboxQuota::StoredBytes() const {
    // Counted afresh each time: files the user removed give their room back.
    const std::string own_parts = ContentInbox::OwnPartPrefix();
    std::uint64_t total = 0;
    std::error_code error;
    for (std::filesystem::directory_iterator it(directory_, error), end; !error && it != end;
         it.increment(error)) {
        // A link is not followed and does not count. The error is cleared because the loop
        // condition would end the walk on it.
        if (it->symlink_status(error).type() != std::filesystem::file_type::regular || error ||
            it->path().filename().string().starts_with(own_parts)) {
            error.clear();
            continue;
        }
        const std::uint64_t size = it->file_size(error);
        if (!error) {
            total += size;
        }
        error.clear();
    }
    return total;
}

}  // namespace nimbrel::receiver
