#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "net/content_session.h"

namespace nimbrel {

// A document opened for sending: a reader that reads it at any offset while it
// is sent, and its size when opened.
struct OpenedDocument {
    std::shared_ptr<ContentReader> reader;
    std::uint64_t size_bytes = 0;
};

// Opens the file at the UTF-8 `path` for reading. Throws "cannot open the
// file", or "cannot read the file" for a folder or when its size cannot be
// read. The reader throws "cannot read the file" when a read fails or the file
// got shorter. One implementation per platform.
OpenedDocument OpenDocumentFile(const std::string& path);

}  // namespace nimbrel
