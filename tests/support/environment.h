// Environment variables and scratch folders for tests, on whichever C runtime
// the build has.
#pragma once

#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>

namespace nimbrel::test {

// Sets `name` to `value`, or removes it with nullopt.
void SetEnv(const std::string& name, const std::optional<std::string>& value);

// The variable whose folder holds the data folder "Quillora": XDG_DATA_HOME
// on Linux, LOCALAPPDATA on Windows.
extern const char* const kDataHomeVariable;

// A new, empty folder below the temporary folder, named `prefix` and a random
// suffix. The caller removes it.
inline std::filesystem::path MakeTempFolder(const std::string& prefix) {
    std::random_device random;
    for (;;) {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() /
            (prefix + std::to_string(random()) + std::to_string(random()));
        std::error_code error;
        if (std::filesystem::create_directory(folder, error)) {
            return folder;
        }
        if (error) {
            throw std::filesystem::filesystem_error("cannot create a temporary folder", folder,
                                                    error);
        }
    }
}

}  // namespace nimbrel::test
