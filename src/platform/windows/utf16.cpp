/*
 * Converts text between UTF-8 and UTF-16 by calling the Windows conversion twice: once without an
 * output buffer to learn the length, then again to fill a string of that size. The two directions
 * keep no state.
 */
#include "platform/windows/utf16.h"

#include <windows.h>

#include <stdexcept>

namespace nimbrel {

std::wstring Utf8ToUtf16(std::string_view text) {
    // The API reports a zero-length input as a failure, so without this exit an empty text would
    // throw as invalid.
    if (text.empty()) {
        return {};
    }
    const int input_size = static_cast<int>(text.size());
    const int size =
        ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), input_size, nullptr, 0);
    if (size <= 0) {
        throw std::runtime_error("text is not valid UTF-8");
    }
    std::wstring wide(static_cast<std::size_t>(size), L'\0');
    ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), input_size, wide.data(),
                          size);
    return wide;
}

std::string Utf16ToUtf8(std::wstring_view text) {
    if (text.empty()) {
        return {};
    }
    const int input_size = static_cast<int>(text.size());
    const int size =
        ::WideCharToMultiByte(CP_UTF8, 0, text.data(), input_size, nullptr, 0, nullptr, nullptr);
    // Unlike the other direction, a failed conversion gives an empty string, not an exception.
    if (size <= 0) {
        return {};
    }
    std::string narrow(static_cast<std::size_t>(size), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, text.data(), input_size, narrow.data(), size, nullptr,
                          nullptr);
    return narrow;
}

}  // namespace nimbrel
