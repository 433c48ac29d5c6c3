// Text at the Windows API boundary: the program keeps UTF-8, the API takes
// UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace nimbrel {

// Throws std::runtime_error "text is not valid UTF-8".
std::wstring Utf8ToUtf16(std::string_view text);
// Unpaired surrogates become U+FFFD.
std::string Utf16ToUtf8(std::wstring_view text);

}  // namespace nimbrel
