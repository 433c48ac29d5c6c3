/*
 * Works out the per-user data folder from the environment and creates it. DataFolder tries its
 * candidates in order, and DataFilePath goes through it, so asking for a file's path also creates
 * the folder.
 */
#include "app/data_folder.h"

#include <cstdlib>
#include <system_error>

namespace nimbrel {

std::filesystem::path AbsolutePathFromEnv(const char* name) {
    const char* value = std::getenv(name);
    // An empty value fails here too, because its first character is the terminating null, so a
    // variable set to nothing counts as unset.
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return std::filesystem::path(value);
}

std::filesystem::path DataFolder() {
    std::filesystem::path base = AbsolutePathFromEnv("XDG_DATA_HOME");
    if (base.empty()) {
        const std::filesystem::path home = AbsolutePathFromEnv("HOME");
        if (!home.empty()) {
            base = home / ".local" / "share";
        }
    }
    if (base.empty()) {
        base = AbsolutePathFromEnv("TMPDIR");
    }
    if (base.empty()) {
        base = "/tmp";
    }
    std::filesystem::path folder = base / "Quillora";
    std::error_code ignored;
    std::filesystem::create_directories(folder, ignored);
    return folder;
}

std::filesystem::path DataFilePath(std::string_view file_name) {
    return DataFolder() / file_name;
}

}  // namespace nimbrel
