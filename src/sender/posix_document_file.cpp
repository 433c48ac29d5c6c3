#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <stdexcept>

#include "sender/document_file.h"

namespace nimbrel {
namespace {

// A document read while it is sent: the open file, read with pread at each chunk's
// offset. A file that got shorter, or any read error, ends the transfer.
class FileContentReader final : public ContentReader {
  public:
    explicit FileContentReader(int fd) : fd_(fd) {}
    ~FileContentReader() override { ::close(fd_); }
    FileContentReader(const FileContentReader&) = delete;
    FileContentReader& operator=(const FileContentReader&) = delete;

    void ReadAt(std::uint64_t offset, std::span<std::uint8_t> into) override {
        std::size_t done = 0;
        while (done < into.size()) {
            const ssize_t got = ::pread(fd_, into.data() + done, into.size() - done,
                                        static_cast<off_t>(offset + done));
            if (got < 0 && errno == EINTR) {
                continue;
            }
            if (got <= 0) {
                throw std::runtime_error("cannot read the file");
            }
            done += static_cast<std::size_t>(got);
        }
    }

  private:
    const int fd_;  // owned
};

}  // namespace

OpenedDocument OpenDocumentFile(const std::string& path) {
    const int fd = ::open(std::filesystem::path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the file");
    }
    auto reader = std::make_shared<FileContentReader>(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode) || status.st_size < 0) {
        throw std::runtime_error("cannot read the file");
    }
    return {std::move(reader), static_cast<std::uint64_t>(status.st_size)};
}

}  // namespace nimbrel
