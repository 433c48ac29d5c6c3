// What the idle screen tells a person in the room: the receiver's name, where
// to reach it, and the short form of its certificate fingerprint to compare
// with what the sender shows the first time it connects.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nimbrel::receiver {

struct ScreenInfo {
    std::string name;
    std::vector<std::string> addresses;  // IPv4, dotted
    std::uint16_t cast_port = 0;         // 0: off
    std::uint16_t tls_port = 0;
    std::uint16_t control_port = 0;
    std::string short_fingerprint;  // empty without TLS
};

// The first 8 characters of a fingerprint in groups of 4 ("AbCd EfGh"); the
// whole text when shorter.
std::string ShortFingerprint(std::string_view fingerprint);

// The addresses a sender can reach a receiver bound to `bind_address` on: that
// address itself, or for 0.0.0.0 every IPv4 address of the machine's
// interfaces that are up, loopback last.
std::vector<std::string> ReachableAddresses(const std::string& bind_address);

}  // namespace nimbrel::receiver
