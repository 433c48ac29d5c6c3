#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

#include "net/content_session.h"

namespace nimbrel {

// The largest document accepted.
inline constexpr std::uint64_t kMaxDocumentBytes = 209'715'200;  // 200 MiB

// A document above the size limit.
class FileTooLargeError : public std::length_error {
  public:
    FileTooLargeError() : std::length_error("file too large") {}
};

// The MIME type for a lower-case extension without its dot; unknown ones are
// "application/octet-stream".
std::string_view DocumentMimeType(std::string_view extension);

// The file at the UTF-8 path as a document offer: display name = file name,
// extension = the path's extension lower-cased without the dot, MIME type from the
// extension. The file stays open and is read chunk by chunk while it is sent (its size
// is taken now); a read that fails then ends the transfer with "cannot read the file".
// Throws "cannot open the file", FileTooLargeError (above max_bytes), "cannot read the
// file" (a directory, or no size).
OutgoingContent ReadDocument(const std::string& path, std::uint64_t max_bytes = kMaxDocumentBytes);

// The offer for JPEG bytes prepared from the photo at the UTF-8 path: the
// path's stem cut to 76 bytes on a character boundary plus ".jpg".
OutgoingContent PhotoContent(const std::string& path, std::vector<std::uint8_t> jpeg_bytes);

// The file-name part of a UTF-8 path.
std::string FileNameOf(const std::string& path);

}  // namespace nimbrel
