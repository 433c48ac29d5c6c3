// The data folder's paths, on whichever ResolveDataFolder the platform has.
#include <system_error>

#include "base/data_folder.h"

namespace nimbrel {

std::filesystem::path DataFolder() {
    std::filesystem::path folder = ResolveDataFolder();
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    return folder;
}

std::filesystem::path DataFilePath(std::string_view file_name) {
    const std::filesystem::path folder = DataFolder();
    return folder.empty() ? folder : folder / file_name;
}

}  // namespace nimbrel
