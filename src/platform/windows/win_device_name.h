#pragma once

#include <string>

namespace nimbrel {

inline constexpr const char* kWindowsFallbackDeviceName = "Windows PC";

// The computer's NetBIOS name (at most 15 characters) in UTF-8;
// "Windows PC" when it cannot be read or converts to nothing.
std::string WindowsDeviceName();

}  // namespace nimbrel
