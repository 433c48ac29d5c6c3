#pragma once

#include <stdexcept>
#include <string>

namespace nimbrel::protocol {

// The one exception of the wire codec: every codec function reports malformed
// input or an unbuildable message by throwing it with a fixed English text.
class ProtocolError : public std::runtime_error {
  public:
    explicit ProtocolError(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace nimbrel::protocol
