// Reading the data folder's files on Windows: regular files only, so that a
// pipe or device name put where a file is expected is refused.
#include <windows.h>

#include "base/data_file.h"

namespace nimbrel {

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path) {
    const HANDLE file =
        ::CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return std::nullopt;
    }
    std::optional<std::string> content;
    if (::GetFileType(file) == FILE_TYPE_DISK) {
        content.emplace();
        char buffer[4096];
        DWORD count = 0;
        while (::ReadFile(file, buffer, sizeof buffer, &count, nullptr) && count > 0) {
            content->append(buffer, count);
        }
        if (count != 0) {  // the last ReadFile failed
            content.reset();
        }
    }
    ::CloseHandle(file);
    return content;
}

}  // namespace nimbrel
