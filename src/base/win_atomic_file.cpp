// Atomic replacement on Windows: a temporary file of a unique name in the same
// folder, flushed, then moved over the target with write-through. The file
// inherits the folder's access rights, so `mode` has no meaning here.
#include <windows.h>

#include <algorithm>
#include <random>
#include <string>
#include <system_error>

#include "base/atomic_file.h"

namespace nimbrel {
namespace {

bool WriteAll(HANDLE file, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD ask = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
        if (!::WriteFile(file, bytes.data(), ask, &written, nullptr) || written == 0) {
            return false;
        }
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t) {
    if (path.empty()) {
        return false;
    }
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    std::random_device random;
    const std::wstring temp_path = path.wstring() + L"." + std::to_wstring(random()) + L".tmp";
    const HANDLE file = ::CreateFileW(temp_path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return false;
    }
    const bool written = WriteAll(file, bytes) && ::FlushFileBuffers(file);
    const bool closed = ::CloseHandle(file) != 0;
    if (!written || !closed ||
        !::MoveFileExW(temp_path.c_str(), path.wstring().c_str(),
                       MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        ::DeleteFileW(temp_path.c_str());
        return false;
    }
    return true;
}

}  // namespace nimbrel
