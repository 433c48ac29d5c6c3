#include "sender/content_file.h"

#include <array>
#include <filesystem>
#include <utility>

#include "net/utf8_prefix.h"
#include "sender/document_file.h"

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
    OpenedDocument opened = OpenDocumentFile(path);
    const std::uint64_t size = opened.size_bytes;
    if (size > max_bytes) {
        throw FileTooLargeError();
    }
    OutgoingContent content;
    content.reader = std::move(opened.reader);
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
