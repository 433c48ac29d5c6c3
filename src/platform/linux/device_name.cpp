#include "platform/linux/device_name.h"

#include <unistd.h>

#include <array>

#include "net/utf8_prefix.h"
#include "protocol/identity.h"

namespace nimbrel {

std::string DeviceNameFromHostName(std::string_view host_name) {
    const std::string_view label = host_name.substr(0, host_name.find('.'));
    if (!protocol::IsValidUtf8(label)) {
        return kFallbackDeviceName;
    }
    std::string name = Utf8Prefix(label, kMaxDeviceNameBytes);
    return name.empty() ? kFallbackDeviceName : name;
}

std::string LocalDeviceName() {
    // HOST_NAME_MAX is 64 on Linux; one more byte for the terminator, and one to spare
    // because gethostname does not terminate a name that fills the buffer.
    std::array<char, 66> buffer{};
    if (gethostname(buffer.data(), buffer.size() - 1) != 0) {
        return kFallbackDeviceName;
    }
    return DeviceNameFromHostName(std::string_view(buffer.data()));
}

}  // namespace nimbrel
