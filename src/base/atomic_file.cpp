/*
 * Saves a file by filling a temporary neighbour and renaming it into place. The order matters: the
 * content is synced before the rename, so the new name cannot outlive a crash without its data,
 * and the folder is synced after it.
 */
#include "base/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>

#include "base/unique_fd.h"

namespace nimbrel {
namespace {

// A write may take only part of the bytes: if 4096 of 10000 go out, the loop continues with the
// remaining 5904. An interrupted call is simply repeated.
bool WriteAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
    return true;
}

bool SyncFolder(const std::filesystem::path& folder) {
    const UniqueFd fd(
        ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    return fd.IsValid() && ::fsync(fd.Get()) == 0;
}

}  // namespace

bool WriteFileAtomically(const std::filesystem::path& path, std::string_view bytes, mode_t mode) {
    if (path.empty()) {
        return false;
    }
    const std::filesystem::path folder = path.parent_path();
    if (!folder.empty()) {
        std::error_code ignored;
        std::filesystem::create_directories(folder, ignored);
    }
    std::string temp_path = path.string() + ".XXXXXX";
    // mkostemp replaces the six X characters in place, so temp_path holds the real name from here
    // on.
    UniqueFd fd(::mkostemp(temp_path.data(), O_CLOEXEC));
    if (!fd.IsValid()) {
        return false;
    }
    // mkstemp made it 0600; fchmod is not narrowed by the umask.
    const bool written = (mode == 0600 || ::fchmod(fd.Get(), mode) == 0) &&
                         WriteAll(fd.Get(), bytes) && ::fsync(fd.Get()) == 0;
    // Close comes first so that it runs even after a failed write; the rename is reached only when
    // both succeeded.
    if (!fd.Close() || !written || std::rename(temp_path.c_str(), path.c_str()) != 0) {
        ::unlink(temp_path.c_str());
        return false;
    }
    return SyncFolder(folder);
}

}  // namespace nimbrel
