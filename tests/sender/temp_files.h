/*
 * Gives a test a folder of its own, fills it with patterned or sparse files whose paths it returns
 * as strings, and deletes it on destruction.
 */
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

namespace nimbrel::test {

// A temporary folder of files for one test.
class Files {
  public:
    Files() {
        std::random_device random;
        // Two random numbers keep tests running side by side out of each other's folders.
        dir_ = std::filesystem::temp_directory_path() /
               ("quillora-content-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(dir_);
    }
    ~Files() {
        std::error_code ignored;
        // The error_code overload reports failure without throwing, which in a destructor would
        // end the process.
        std::filesystem::remove_all(dir_, ignored);
    }
    std::string Write(const std::string& name, std::size_t size) {
        const auto path = dir_ / name;
        std::ofstream file(path, std::ios::binary);
        for (std::size_t i = 0; i < size; ++i) {
            // Keeps the low eight bits: byte 20 is 260 - 256 = 4.
            file.put(static_cast<char>(i * 13));
        }
        return path.string();
    }
    // A file of `size` zero bytes without writing them.
    std::string Sparse(const std::string& name, std::uint64_t size) {
        const auto path = dir_ / name;
        std::ofstream(path, std::ios::binary).close();
        // Growing needs an existing file, hence the empty one created and closed above.
        std::filesystem::resize_file(path, size);
        return path.string();
    }

  private:
    std::filesystem::path dir_;
};

}  // namespace nimbrel::test
