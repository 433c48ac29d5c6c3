#pragma once

#include <stdexcept>

namespace nimbrel {

// A content job was requested while another one is running.
class ContentBusyError : public std::runtime_error {
  public:
    ContentBusyError() : std::runtime_error("a content transfer is already in progress") {}
};

}  // namespace nimbrel
