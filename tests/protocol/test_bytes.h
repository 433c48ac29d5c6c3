#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/protocol_error.h"

namespace nimbrel::protocol::testing {

using Bytes = std::vector<std::uint8_t>;

// "4E 4D 42 52" -> {0x4E, 0x4D, 0x42, 0x52}; spaces are ignored.
inline Bytes Hex(std::string_view text) {
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') {
            continue;
        }
        const int nibble = std::stoi(std::string(1, c), nullptr, 16);
        if (high < 0) {
            high = nibble;
        } else {
            out.push_back(static_cast<std::uint8_t>(high * 16 + nibble));
            high = -1;
        }
    }
    if (high >= 0) {
        throw std::invalid_argument("odd number of hex digits");
    }
    return out;
}

inline Bytes Ascii(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

inline Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& part : parts) {
        out.insert(out.end(), part.begin(), part.end());
    }
    return out;
}

// Runs `action` and returns the ProtocolError text, or "<no error>".
template <typename Action>
std::string ProtocolErrorText(Action&& action) {
    try {
        action();
    } catch (const ProtocolError& error) {
        return error.what();
    }
    return "<no error>";
}

}  // namespace nimbrel::protocol::testing
