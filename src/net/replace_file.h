#pragma once

#include <filesystem>
#include <string_view>

namespace nimbrel {

// Replaces the file at `path` with `bytes` without ever leaving a truncated file:
// the bytes go to a fresh temporary file in the same folder (mode 0600), are
// flushed to disk and then renamed over `path`. Creates missing parent folders.
// On failure the temporary file is removed, the old file is untouched and false
// is returned.
bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes);

}  // namespace nimbrel
