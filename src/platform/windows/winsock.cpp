/*
 * Pairs one WSAStartup with one WSACleanup per object and formats Winsock errors; a constructor
 * that throws runs no destructor, so a failed start-up gets no cleanup.
 */
#include "platform/windows/winsock.h"

#include <string>

namespace nimbrel {

WinsockReference::WinsockReference() {
    WSADATA data{};
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        throw std::runtime_error("WSAStartup failed");
    }
}

WinsockReference::~WinsockReference() {
    ::WSACleanup();
}

std::runtime_error WinsockError(std::string_view step, int code) {
    return std::runtime_error(std::string(step) + " failed, WSA error=" + std::to_string(code));
}

}  // namespace nimbrel
