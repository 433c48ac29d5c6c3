/*
 * Opens and reads data files, refusing whatever is not a regular file. ReadRegularFile gets its
 * descriptor from OpenRegularFile, so both apply the same check.
 */
#include "base/data_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace nimbrel {

UniqueFd OpenRegularFile(const std::filesystem::path& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.IsValid()) {
        return fd;
    }
    struct stat status {};
    // The type is asked of the open descriptor, not the path, so the answer holds for the very
    // file that will be read even if the path is replaced meanwhile.
    if (::fstat(fd.Get(), &status) != 0) {
        return UniqueFd();
    }
    if (!S_ISREG(status.st_mode)) {
        // fstat succeeded, so errno has to be set by hand to explain the refusal.
        errno = EINVAL;
        return UniqueFd();
    }
    return fd;
}

std::optional<std::string> ReadRegularFile(const std::filesystem::path& path) {
    const UniqueFd fd = OpenRegularFile(path);
    if (!fd.IsValid()) {
        return std::nullopt;
    }
    std::string content;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(fd.Get(), buffer, sizeof buffer);
        if (count == 0) {
            return content;
        }
        if (count < 0) {
            if (errno == EINTR) {
                continue;
            }
            // A failure midway discards what was already read, so a caller never gets partial
            // content; an empty file gives an empty string instead.
            return std::nullopt;
        }
        content.append(buffer, static_cast<std::size_t>(count));
    }
}

}  // namespace nimbrel
