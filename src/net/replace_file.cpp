/*
 * Writes the bytes to a temporary file beside the target and renames it into place, so readers see
 * either the old content or the new.
 */
#include "net/replace_file.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <system_error>

namespace nimbrel {
namespace {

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

}  // namespace

bool ReplaceFile(const std::filesystem::path& path, std::string_view bytes) {
    // A failure here is not reported by itself; mkstemp then fails in the missing folder.
    std::error_code ignored;
    if (path.has_parent_path()) {
        std::filesystem::create_directories(path.parent_path(), ignored);
    }
    std::string temp_path = path.string() + ".XXXXXX";
    const int fd = ::mkstemp(temp_path.data());
    if (fd < 0) {
        return false;
    }
    // The flush comes before the rename, so the new name does not point at data still unwritten.
    // close runs even when writing failed.
    const bool written = WriteAll(fd, bytes) && ::fsync(fd) == 0;
    const bool closed = ::close(fd) == 0;
    if (!written || !closed || std::rename(temp_path.c_str(), path.c_str()) != 0) {
        ::unlink(temp_path.c_str());
        return false;
    }
    return true;
}

}  // namespace nimbrel
