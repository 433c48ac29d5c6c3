#pragma once

#include <unistd.h>

#include <utility>

namespace nimbrel {

// Owns one POSIX file descriptor and closes it on destruction.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) : fd_(fd) {}
    ~UniqueFd() { Reset(); }
    UniqueFd(UniqueFd&& other) noexcept : fd_(other.Release()) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    int Get() const { return fd_; }
    bool IsValid() const { return fd_ >= 0; }
    int Release() { return std::exchange(fd_, -1); }
    void Reset(int fd = -1) {
        int old_fd = std::exchange(fd_, fd);
        if (old_fd >= 0) {
            ::close(old_fd);
        }
    }
    // Closes now and says whether close(2) succeeded, which is where some file
    // systems report a failed write. False when nothing was open.
    [[nodiscard]] bool Close() {
        const int fd = Release();
        return fd >= 0 && ::close(fd) == 0;
    }

  private:
    int fd_ = -1;
};

}  // namespace nimbrel
