#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace nimbrel {

// Unpadded base64url (RFC 4648 section 5): "abc" -> "YWJj", "ab" -> "YWI".
std::string Base64UrlEncode(std::span<const std::uint8_t> bytes);

}  // namespace nimbrel
