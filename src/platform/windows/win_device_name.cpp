/*
 * Reads the computer's name into a fixed buffer and converts it to UTF-8, with a fixed name as
 * fallback.
 */
#include "platform/windows/win_device_name.h"

#include <windows.h>

#include <array>

#include "platform/windows/utf16.h"

namespace nimbrel {

std::string WindowsDeviceName() {
    std::array<wchar_t, MAX_COMPUTERNAME_LENGTH + 1> buffer{};
    DWORD length = static_cast<DWORD>(buffer.size());
    if (!::GetComputerNameW(buffer.data(), &length)) {
        return kWindowsFallbackDeviceName;
    }
    // On success length no longer counts the terminating null, so the view holds the name alone.
    std::string name = Utf16ToUtf8(std::wstring_view(buffer.data(), length));
    return name.empty() ? kWindowsFallbackDeviceName : name;
}

}  // namespace nimbrel
