#pragma once

#include <cstddef>
#include <string_view>

namespace nimbrel::protocol {

inline constexpr std::size_t kMaxIdentitySize = 128;

// True when `text` is strict UTF-8: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence. Empty is valid.
bool IsValidUtf8(std::string_view text);

// True when `text` is strict UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF, no cut-off sequence) of at most 128 bytes. Empty is valid.
bool IsValidIdentity(std::string_view text);

// Throws ProtocolError "identity must be valid UTF-8 of at most 128 bytes"
// unless IsValidIdentity(text).
void ValidateIdentity(std::string_view text);

}  // namespace nimbrel::protocol
