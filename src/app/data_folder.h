#pragma once

#include <filesystem>
#include <string_view>

namespace nimbrel {

// The per-user folder that holds the preferences, the connection history and
// the pinned receivers: $XDG_DATA_HOME/Quillora, else
// $HOME/.local/share/Quillora, else $TMPDIR (or /tmp) /Quillora. Relative
// values of XDG_DATA_HOME are ignored, as the XDG base-directory rules ask.
// Recomputed and created (with missing parents) on every call; a folder that
// cannot be created is not reported, the later file opens fail instead.
std::filesystem::path DataFolder();

// DataFolder() joined with `file_name`.
std::filesystem::path DataFilePath(std::string_view file_name);

// The value of environment variable `name` when it is set to an absolute
// path, else an empty path.
std::filesystem::path AbsolutePathFromEnv(const char* name);

}  // namespace nimbrel
