/*
 * Finds the data folder from the environment or the password database and tells whether it can be
 * used. ResolveDataFolder only computes the path; DataFolderProblem also creates the folder, and
 * returns at the first obstacle it meets.
 */
#include "base/data_folder.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace nimbrel {
namespace {

constexpr const char* kFolderName = "Quillora";

std::filesystem::path PasswordDatabaseHome() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    // sysconf gives -1 when it has no fixed limit, so a size of 16384 is used then.
    std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) != 0 ||
        found == nullptr || found->pw_dir == nullptr || found->pw_dir[0] != '/') {
        return {};
    }
    // pw_dir points into buffer, which ends with this function, so the text is copied into a path.
    return std::filesystem::path(found->pw_dir);
}

}  // namespace

std::filesystem::path AbsolutePathFromEnv(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/') {
        return {};
    }
    return std::filesystem::path(value);
}

std::filesystem::path ResolveDataFolder() {
    std::filesystem::path base = AbsolutePathFromEnv("XDG_DATA_HOME");
    // An absolute XDG_DATA_HOME is used directly as the base; .local/share is added only below a
    // home folder.
    if (base.empty()) {
        std::filesystem::path home = AbsolutePathFromEnv("HOME");
        if (home.empty()) {
            home = PasswordDatabaseHome();
        }
        if (home.empty()) {
            return {};
        }
        base = home / ".local" / "share";
    }
    return base / kFolderName;
}

std::optional<std::string> DataFolderProblem() {
    const std::filesystem::path folder = ResolveDataFolder();
    if (folder.empty()) {
        return "no home folder to keep the data folder in";
    }
    if (std::optional<std::string> problem = FolderCreationProblem(folder)) {
        return problem;
    }
    // Saving creates and renames files in the folder, which takes both write and search
    // permission.
    if (::access(folder.c_str(), W_OK | X_OK) != 0) {
        return "cannot write " + folder.string() + ": " + std::strerror(errno);
    }
    return std::nullopt;
}

}  // namespace nimbrel
