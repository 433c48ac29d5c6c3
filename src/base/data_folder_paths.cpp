// The data folder's paths and its creation check, on whichever
// ResolveDataFolder the platform has.
#include <system_error>

#include "base/data_folder.h"

namespace nimbrel {

std::filesystem::path DataFolder() {
    std::filesystem::path folder = ResolveDataFolder();
    // Without a resolved folder there is nothing to create, and the empty path is passed on as the
    // sign of that.
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    return folder;
}

std::filesystem::path DataFilePath(std::string_view file_name) {
    const std::filesystem::path folder = DataFolder();
    // Joining an empty folder with the name would give a relative path, and the file would land in
    // the current directory.
    return folder.empty() ? folder : folder / file_name;
}

std::optional<std::string> FolderCreationProblem(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    // Success is confirmed by looking at the result. Any answer but a directory becomes
    // not_a_directory, replacing whatever is_directory stored in error.
    if (!error && !std::filesystem::is_directory(folder, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        return "cannot create " + folder.string() + ": " + error.message();
    }
    return std::nullopt;
}

}  // namespace nimbrel
