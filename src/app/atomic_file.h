#pragma once

#include <filesystem>
#include <string_view>

namespace nimbrel {

// Replaces `path` with `bytes` so that a crash or a full disk never leaves a
// truncated file behind: the bytes go to `path` + ".tmp", are flushed to disk,
// and only then renamed over `path`. On any failure the temporary file is
// removed, the old file stays as it was, and false is returned.
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes);

}  // namespace nimbrel
