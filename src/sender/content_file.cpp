#include "sender/content_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <utility>

#include "net/utf8_prefix.h"

namespace nimbrel {
namespace {

constexpr std::size_t kMaxPhotoStemBytes = 76;

struct MimeEntry {
    std::string_view extension;
    std::string_view mime_type;
};

constexpr std::array<MimeEntry, 10> kDocumentTypes = {{
    {"pdf", "application/pdf"},
    {"txt", "text/plain"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"csv", "text/csv"},
    {"rtf", "application/rtf"},
}};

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

std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

std::string_view DocumentMimeType(std::string_view extension) {
    for (const MimeEntry& entry : kDocumentTypes) {
        if (entry.extension == extension) {
            return entry.mime_type;
        }
    }
    return "application/octet-stream";
}

std::string FileNameOf(const std::string& path) {
    return std::filesystem::path(path).filename().string();
}

OutgoingContent ReadDocument(const std::string& path, std::uint64_t max_bytes) {
    const int fd = ::open(std::filesystem::path(path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        throw std::runtime_error("cannot open the file");
    }
    auto reader = std::make_shared<FileContentReader>(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || S_ISDIR(status.st_mode) || status.st_size < 0) {
        throw std::runtime_error("cannot read the file");
    }
    const auto size = static_cast<std::uint64_t>(status.st_size);
    if (size > max_bytes) {
        throw FileTooLargeError();
    }
    OutgoingContent content;
    content.reader = std::move(reader);
    content.reader_size_bytes = size;
    const std::filesystem::path fs_path(path);
    std::string extension = fs_path.extension().string();
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    content.kind = protocol::ContentKind::kDocument;
    content.extension = AsciiLower(std::move(extension));
    content.mime_type = std::string(DocumentMimeType(content.extension));
    content.display_name = fs_path.filename().string();
    return content;
}

OutgoingContent PhotoContent(const std::string& path, std::vector<std::uint8_t> jpeg_bytes) {
    OutgoingContent content;
    content.kind = protocol::ContentKind::kPhoto;
    content.mime_type = "image/jpeg";
    content.extension = "jpg";
    content.display_name =
        Utf8Prefix(std::filesystem::path(path).stem().string(), kMaxPhotoStemBytes) + ".jpg";
    content.bytes = std::move(jpeg_bytes);
    return content;
}

}  // namespace nimbrel
