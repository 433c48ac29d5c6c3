// The data folder on Windows: Quillora below the user's local application
// data folder.
#include <windows.h>
// clang-format off
#include <knownfolders.h>
#include <shlobj.h>
// clang-format on

#include <cstdlib>

#include "base/data_folder.h"

namespace nimbrel {
namespace {

constexpr const wchar_t* kFolderName = L"Quillora";

std::filesystem::path KnownLocalAppData() {
    PWSTR found = nullptr;
    std::filesystem::path folder;
    if (::SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &found) == S_OK) {
        folder = std::filesystem::path(found);
    }
    ::CoTaskMemFree(found);
    return folder.is_absolute() ? folder : std::filesystem::path();
}

}  // namespace

std::filesystem::path AbsolutePathFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) {
        return {};
    }
    std::filesystem::path path(value);
    return path.is_absolute() ? path : std::filesystem::path();
}

// LOCALAPPDATA, else the folder the shell knows for it. Never the temporary
// folder or the current one, where someone else could have created the folder
// first and so chosen the pinned receivers.
std::filesystem::path ResolveDataFolder() {
    std::filesystem::path base = AbsolutePathFromEnv("LOCALAPPDATA");
    if (base.empty()) {
        base = KnownLocalAppData();
    }
    return base.empty() ? base : base / kFolderName;
}

std::optional<std::string> DataFolderProblem() {
    const std::filesystem::path folder = ResolveDataFolder();
    if (folder.empty()) {
        return "no local application data folder to keep the data folder in";
    }
    return FolderCreationProblem(folder);
}

}  // namespace nimbrel
