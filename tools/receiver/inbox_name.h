// The file name under which received content is stored. The offered display name
// comes from the network, so it must never choose the directory: every path
// separator, control byte and leading dot is dropped, and the name is cut to a
// safe length. The extension offered separately is appended when the name has
// none.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace nimbrel::receiver {

// Never empty, never "." or "..", never contains '/', '\\' or bytes below 0x20;
// "item-<id>" when nothing usable is left.
std::string InboxFileName(std::string_view display_name, std::string_view extension,
                          std::uint32_t content_id);

}  // namespace nimbrel::receiver
