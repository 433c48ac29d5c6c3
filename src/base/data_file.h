// Reading the files of the data folder. Anyone who can write the folder can
// put a FIFO or a device where a file is expected; opening one of those for
// reading would block before the program could print anything. These open
// without blocking and accept regular files only.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "base/unique_fd.h"

namespace nimbrel {

// The file opened read-only (O_NONBLOCK, O_CLOEXEC); an invalid descriptor,
// with errno set, when it cannot be opened or is not a regular file (EINVAL).
UniqueFd OpenRegularFile(const std::filesystem::path& path);

// The whole content of a regular file; nothing when it is missing, unreadable
// or not a regular file.
std::optional<std::string> ReadRegularFile(const std::filesystem::path& path);

}  // namespace nimbrel
