#include "content_inbox.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>

#include "base/step_error.h"
#include "inbox_name.h"

namespace nimbrel::receiver {
namespace {

// Part files of every session of this process get their own number, so that no
// two items, not even two with the same content id from two senders, ever share
// a file.
std::atomic<std::uint64_t> next_part_number{1};

}  // namespace

std::string ContentInbox::OwnPartPrefix() {
    return ".part-" + std::to_string(getpid()) + "-";
}

ContentInbox::ContentInbox(const std::string& directory) : directory_(directory) {
    std::error_code error;
    const bool created = std::filesystem::create_directories(directory, error);
    if (created) {
        // Received files are the sender's user's data: only this user reads them.
        std::filesystem::permissions(directory, std::filesystem::perms::owner_all, error);
    }
    if (error) {
        throw StepError("create inbox " + directory, error.value());
    }
    directory_fd_ = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    CheckErrno(directory_fd_, "open inbox " + directory);
}

ContentInbox::~ContentInbox() {
    Discard();
    if (directory_fd_ >= 0) {
        close(directory_fd_);
    }
}

void ContentInbox::Begin(const OfferedItem& item) {
    Discard();
    item_ = item;
    // O_EXCL: a file left behind by an earlier process with the same pid is
    // never reused, only skipped.
    for (;;) {
        const std::string name = OwnPartPrefix() + std::to_string(next_part_number++) + "-" +
                                 std::to_string(item.content_id);
        part_fd_ = openat(directory_fd_, name.c_str(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (part_fd_ >= 0) {
            part_name_ = name;
            return;
        }
        if (errno != EEXIST) {
            CheckErrno(part_fd_, "open part file");
        }
    }
}

void ContentInbox::Write(std::span<const std::uint8_t> data) {
    std::size_t written = 0;
    while (written < data.size()) {
        const ssize_t result = write(part_fd_, data.data() + written, data.size() - written);
        if (result < 0 && errno == EINTR) {
            continue;
        }
        CheckErrno(static_cast<int>(result), "write part file");
        written += static_cast<std::size_t>(result);
    }
}

std::string ContentInbox::Finish() {
    // Closed whatever close reports: a second close could hit a reused number.
    const int closed = close(part_fd_);
    part_fd_ = -1;
    CheckErrno(closed, "close part file");
    const std::string name = InboxFileName(item_.display_name, item_.extension, item_.content_id);
    const auto dot = name.find_last_of('.');
    const std::string stem = dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
    const std::string suffix = stem.size() == name.size() ? "" : name.substr(stem.size());
    for (int attempt = 0; attempt < 1000; ++attempt) {
        const std::string candidate =
            attempt == 0 ? name : stem + " (" + std::to_string(attempt) + ")" + suffix;
        // linkat never replaces an existing file, so earlier items are kept.
        if (linkat(directory_fd_, part_name_.c_str(), directory_fd_, candidate.c_str(), 0) == 0) {
            unlinkat(directory_fd_, part_name_.c_str(), 0);
            part_name_.clear();
            return candidate;
        }
        if (errno != EEXIST) {
            CheckErrno(-1, "link inbox file");
        }
    }
    throw StepError("link inbox file", EEXIST);
}

void ContentInbox::Discard() {
    if (part_fd_ >= 0) {
        close(part_fd_);
        part_fd_ = -1;
    }
    if (!part_name_.empty()) {
        unlinkat(directory_fd_, part_name_.c_str(), 0);
        part_name_.clear();
    }
}

}  // namespace nimbrel::receiver
