#pragma once

#include <filesystem>

namespace nimbrel {

// Asks the desktop's file manager to show `file` selected
// (org.freedesktop.FileManager1.ShowItems on the session bus); when that is
// not possible, opens the file's folder with the default handler. Returns at
// once; failures are ignored. Window thread only (it uses the main loop).
void RevealInFileManager(const std::filesystem::path& file);

}  // namespace nimbrel
