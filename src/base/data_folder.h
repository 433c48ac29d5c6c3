#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace nimbrel {

// The per-user folder that holds the preferences, the connection history and
// the pinned receivers: $XDG_DATA_HOME/Quillora, else
// $HOME/.local/share/Quillora, else the same below the home folder the
// password database gives the user. Relative values are ignored, as the XDG
// base-directory rules ask. Never a shared folder such as /tmp, where another
// local user could create the folder first and so choose the pinned receivers.
// Empty when there is no home folder at all. Does not create anything.
std::filesystem::path ResolveDataFolder();

// ResolveDataFolder(), created (with missing parents) on every call; a folder
// that cannot be created is not reported here, the later file opens fail
// instead (see DataFolderProblem).
std::filesystem::path DataFolder();

// DataFolder() joined with `file_name`; empty when there is no data folder.
std::filesystem::path DataFilePath(std::string_view file_name);

// Why nothing can be saved in the data folder ("cannot create <folder>:
// <reason>", "cannot write <folder>: <reason>"), or nothing when it is a
// writable folder. Creates it when missing.
std::optional<std::string> DataFolderProblem();

// Creates `folder` with missing parents: why it is not a folder afterwards
// ("cannot create <folder>: <reason>"), or nothing. The create-and-check part
// of DataFolderProblem that both editions share.
std::optional<std::string> FolderCreationProblem(const std::filesystem::path& folder);

// The value of environment variable `name` when it is set to an absolute
// path, else an empty path.
std::filesystem::path AbsolutePathFromEnv(const char* name);

}  // namespace nimbrel
