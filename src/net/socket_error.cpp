/*
 * Formats a failed step: "TCP bind" with 98 gives "TCP bind failed, error=98".
 */
#include "net/socket_error.h"

namespace nimbrel {

std::runtime_error SocketError(std::string_view step, int error_code) {
    return std::runtime_error(std::string(step) + " failed, error=" + std::to_string(error_code));
}

}  // namespace nimbrel
