/*
 * Makes one temporary home for the whole test process and points the environment at it from a
 * namespace-scope initialiser, which creates the folder through its first call to TestHome.
 */
#include "temp_folder.h"

#include <stdlib.h>

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <system_error>

namespace nimbrel::test {

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "quillora-ui-XXXXXX").string();
    // mkdtemp replaces the six X in place, so pattern holds the real folder name only after this
    // call.
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // Passing an error_code keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

const std::filesystem::path& TestHome() {
    static const TempFolder home;
    return home.path();
}

namespace {

[[maybe_unused]] const bool kHomeSet = [] {
    const std::filesystem::path& home = TestHome();
    std::filesystem::create_directories(home / "config");
    std::ofstream(home / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers\"\n";
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
    return true;
}();

}  // namespace

}  // namespace nimbrel::test
