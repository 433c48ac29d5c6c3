#pragma once

#include <filesystem>

namespace nimbrel::test {

// A fresh folder below the system's temporary folder, removed with its
// contents when the object goes.
class TempFolder {
  public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The tests' own home: HOME, XDG_CONFIG_HOME (<home>/config, whose
// user-dirs.dirs names <home>/Papers as the documents folder) and
// XDG_DATA_HOME (<home>/data) point into it. Set before main, that is before
// Pango starts the font threads that read the environment, and never changed
// afterwards, so no test touches the user's own files.
const std::filesystem::path& TestHome();

}  // namespace nimbrel::test
