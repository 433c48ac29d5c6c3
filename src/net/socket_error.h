#pragma once

#include <stdexcept>
#include <string>
#include <string_view>

namespace nimbrel {

// Text of every operation on a transport whose socket was already closed.
inline constexpr const char* kSocketClosedText = "socket closed";

// A failed socket call: "<step> failed, error=<errno>", for example
// "TCP connect failed, error=110".
std::runtime_error SocketError(std::string_view step, int error_code);

}  // namespace nimbrel
