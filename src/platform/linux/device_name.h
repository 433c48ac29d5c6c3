// The sender's name as receivers show it: the machine's short host name.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

inline constexpr const char* kFallbackDeviceName = "Linux PC";
inline constexpr std::size_t kMaxDeviceNameBytes = 15;

// The first label of `host_name` (up to the first dot), cut to at most 15 bytes without
// splitting a character; "Linux PC" when that leaves nothing or is not valid UTF-8.
std::string DeviceNameFromHostName(std::string_view host_name);

// DeviceNameFromHostName of gethostname; "Linux PC" when the name cannot be read.
std::string LocalDeviceName();

}  // namespace nimbrel
