#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace nimbrel::test {

// Gives each test a fresh temporary folder and points HOME, XDG_DATA_HOME and
// XDG_CONFIG_HOME into it (TMPDIR too); the previous values come back and the
// folder is removed afterwards.
class TempHomeTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    const std::filesystem::path& root() const { return root_; }
    std::filesystem::path data_folder() const { return root_ / "data" / "Quillora"; }

    // Sets (or with nullopt unsets) an environment variable for this test.
    void SetEnv(const char* name, std::optional<std::string> value);

    static void WriteFile(const std::filesystem::path& path, std::string_view bytes);
    static std::string ReadFile(const std::filesystem::path& path);

  private:
    std::filesystem::path root_;
    std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace nimbrel::test
