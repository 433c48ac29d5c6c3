#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace nimbrel {

// The longest prefix of `text` of at most max_bytes that does not cut a UTF-8
// character in two (continuation bytes 10xxxxxx never start the cut-off part).
std::string Utf8Prefix(std::string_view text, std::size_t max_bytes);

}  // namespace nimbrel
