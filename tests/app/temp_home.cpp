/*
 * Redirects the environment to a fresh folder in SetUp and undoes it in TearDown. Each change goes
 * through the member SetEnv, which notes the earlier value in saved_ for TearDown to put back.
 */
#include "temp_home.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "support/environment.h"

namespace nimbrel::test {

void TempHomeTest::SetUp() {
    root_ = MakeTempFolder("quillora-app-");
    std::filesystem::create_directories(root_ / "home");
    SetEnv("HOME", (root_ / "home").string());
    SetEnv(kDataHomeVariable, (root_ / "data").string());
    SetEnv("XDG_CONFIG_HOME", (root_ / "config").string());
    SetEnv("TMPDIR", (root_ / "tmp").string());
}

void TempHomeTest::TearDown() {
    // A nullopt here means the variable did not exist before, so it is unset again.
    for (const auto& [name, value] : saved_) {
        test::SetEnv(name, value);
    }
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

void TempHomeTest::SetEnv(const char* name, std::optional<std::string> value) {
    // Only the first change saves the old value; a second one would store the test's own setting
    // as the value to restore.
    if (!saved_.contains(name)) {
        const char* old = std::getenv(name);
        saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    // The qualified name reaches the free function; a plain SetEnv would call this member again
    // without end.
    test::SetEnv(name, value);
}

void TempHomeTest::WriteFile(const std::filesystem::path& path, std::string_view bytes) {
    std::filesystem::create_directories(path.parent_path());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

std::string TempHomeTest::ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    // A file that cannot be opened reads as an empty string, not as an error.
    text << in.rdbuf();
    return text.str();
}

}  // namespace nimbrel::test
