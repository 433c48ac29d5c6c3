/*
 * Turns a UTF-8 path into an OutgoingContent that a content session can send. A document goes out
 * through a reader that keeps the file open, so only its size is fixed up front, while a photo
 * arrives as finished JPEG bytes held in memory. Both take their labels from the path through
 * Utf8Path and Utf8Text. The functions share no mutable state and report failures by throwing.
 */
#include "sender/content_file.h"

#include <array>
#include <exception>
#include <filesystem>
#include <string>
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

// Changes A to Z only, whatever the locale, so the bytes of multi-byte UTF-8 characters pass
// through untouched.
std::string AsciiLower(std::string text) {
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return text;
}

}  // namespace

// The comparison is exact, so "PDF" would miss the table; ReadDocument lower-cases first. The
// returned view points at a string literal and stays valid.
std::string_view DocumentMimeType(std::string_view extension) {
    for (const MimeEntry& entry : kDocumentTypes) {
        if (entry.extension == extension) {
            return entry.mime_type;
        }
    }
    return "application/octet-stream";
}

namespace {

// Paths come in and names go out as UTF-8 on every platform. The narrow
// std::filesystem conversions read and write the system code page on Windows,
// which garbles every name outside ASCII; the char8_t ones are UTF-8. Bytes
// that are not UTF-8 are taken as the system reads them, never thrown about:
// the names only label the transfer.
std::filesystem::path Utf8Path(const std::string& path) {
    try {
        return std::filesystem::path(std::u8string(path.begin(), path.end()));
    } catch (const std::exception&) {
        return std::filesystem::path(path);
    }
}

std::string Utf8Text(const std::filesystem::path& part) {
    try {
        const std::u8string text = part.u8string();
        return std::string(text.begin(), text.end());
    } catch (const std::exception&) {
        return part.string();
    }
}

}  // namespace

std::string FileNameOf(const std::string& path) {
    return Utf8Text(Utf8Path(path).filename());
}

OutgoingContent ReadDocument(const std::string& path, std::uint64_t max_bytes) {
    OpenedDocument opened = OpenDocumentFile(path);
    const std::uint64_t size = opened.size_bytes;
    // A file of exactly max_bytes still passes.
    if (size > max_bytes) {
        throw FileTooLargeError();
    }
    OutgoingContent content;
    content.reader = std::move(opened.reader);
    content.reader_size_bytes = size;
    const std::filesystem::path fs_path = Utf8Path(path);
    std::string extension = Utf8Text(fs_path.extension());
    // extension() keeps the dot, so "a.PDF" gives ".PDF", then "PDF" here and "pdf" below. A name
    // without an extension, or a dot file such as ".profile", gives an empty string and ends up
    // with the fallback type.
    if (!extension.empty()) {
        extension.erase(0, 1);
    }
    content.kind = protocol::ContentKind::kDocument;
    content.extension = AsciiLower(std::move(extension));
    content.mime_type = std::string(DocumentMimeType(content.extension));
    content.display_name = Utf8Text(fs_path.filename());
    return content;
}

OutgoingContent PhotoContent(const std::string& path, std::vector<std::uint8_t> jpeg_bytes) {
    OutgoingContent content;
    content.kind = protocol::ContentKind::kPhoto;
    content.mime_type = "image/jpeg";
    content.extension = "jpg";
    // Only the stem is cut, so the name has at most 76 + 4 = 80 bytes and always keeps its ending.
    // "holiday.png" becomes "holiday.jpg", matching the re-encoded bytes.
    content.display_name = Utf8Prefix(Utf8Text(Utf8Path(path).stem()), kMaxPhotoStemBytes) + ".jpg";
    content.bytes = std::move(jpeg_bytes);
    return content;
}

}  // namespace nimbrel
