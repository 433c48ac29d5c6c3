#pragma once

#include <cstdint>
#include <ostream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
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

// Names the instances of a table of cases after each case's `name`.
struct CaseName {
    template <typename Info>
    std::string operator()(const Info& info) const {
        return info.param.name;
    }
};

}  // namespace nimbrel::protocol::testing

namespace nimbrel::protocol {
// The tables live in each test file's unnamed namespace; declaring the printer
// in the same (per-file) unnamed namespace lets the test framework find it.
namespace {

// Prints a case of a table by its name in test listings and failures.
template <typename Case>
requires std::is_convertible_v<decltype(Case::name), const char*>
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace
}  // namespace nimbrel::protocol
