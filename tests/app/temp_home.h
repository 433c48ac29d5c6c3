#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace nimbrel::test {

// Gives each test a fresh temporary folder and points HOME, the data home
// (XDG_DATA_HOME, on Windows LOCALAPPDATA) and XDG_CONFIG_HOME into it (TMPDIR
// too); the previous values come back and the folder is removed afterwards.
class TempHomeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_folder() const { return root_ / "data" / "Quillora"; }

    // Sets (or with nullopt unsets) an environment variable for this test.
    void SetEnv(const char* name, std::optional<std::string> value);

    static void WriteFile(const std::filesystem::path& path, std::string_view bytes);
    // A FIFO at `path` (with its parents): reading it would wait for a writer.
    // POSIX only (file_faults.cpp).
    static void MakeFifo(const std::filesystem::path& path);
    static std::string ReadFile(const std::filesystem::path& path);

  private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

// While it lives, this process cannot grow a file beyond `bytes` (writes then
// fail with EFBIG instead of raising SIGXFSZ): a full disk, also for root.
// POSIX only (file_faults.cpp).
class FileSizeLimit {
  public:
    explicit FileSizeLimit(std::uint64_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

  private:
    std::uint64_t previous_soft_limit_ = 0;
    void (*previous_handler_)(int) = nullptr;
};

}  // namespace nimbrel::test
