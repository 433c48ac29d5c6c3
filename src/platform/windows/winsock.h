// Winsock basics for the Windows edition: the start-up reference every
// socket user holds, the owner of one socket handle, and the error text.
#pragma once

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
// clang-format on

#include <stdexcept>
#include <string_view>
#include <utility>

namespace nimbrel {

// Holds one WSAStartup (version 2.2) reference for its lifetime. Throws
// "WSAStartup failed".
class WinsockReference {
  public:
    WinsockReference();
    ~WinsockReference();
    WinsockReference(const WinsockReference&) = delete;
    WinsockReference& operator=(const WinsockReference&) = delete;
};

// A failed Winsock call: "<step> failed, WSA error=<code>", for example
// "TCP connect failed, WSA error=10060".
std::runtime_error WinsockError(std::string_view step, int code);

// Owns one socket handle; closes it when destroyed or reset.
class UniqueSocket {
  public:
    UniqueSocket() = default;
    explicit UniqueSocket(SOCKET handle) : handle_(handle) {}
    UniqueSocket(UniqueSocket&& other) noexcept : handle_(other.Release()) {}
    UniqueSocket& operator=(UniqueSocket&& other) noexcept {
        if (this != &other) {
            Reset(other.Release());
        }
        return *this;
    }
    UniqueSocket(const UniqueSocket&) = delete;
    UniqueSocket& operator=(const UniqueSocket&) = delete;
    ~UniqueSocket() { Reset(); }

    SOCKET Get() const { return handle_; }
    bool IsValid() const { return handle_ != INVALID_SOCKET; }
    SOCKET Release() { return std::exchange(handle_, INVALID_SOCKET); }
    void Reset(SOCKET handle = INVALID_SOCKET) {
        if (handle_ != INVALID_SOCKET) {
            ::closesocket(handle_);
        }
        handle_ = handle;
    }

  private:
    SOCKET handle_ = INVALID_SOCKET;
};

}  // namespace nimbrel
