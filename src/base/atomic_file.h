#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string_view>

namespace nimbrel {

// Replaces `path` with `bytes` so that a crash, a full disk or another process
// saving the same file at the same moment never leaves a truncated or mixed
// file behind: the bytes go to a temporary file of a unique name in the same
// folder (mode 0600 unless `mode` says otherwise), are flushed to disk, renamed over `path`, and
// the folder is flushed so that the rename lasts. Creates missing parent folders. False when the
// file could not be written or renamed (the old file then stays as it was and the temporary file is
// removed), or when the folder could not be flushed after the rename.
[[nodiscard]] bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes,
                                       mode_t mode = 0600);

}  // namespace nimbrel
