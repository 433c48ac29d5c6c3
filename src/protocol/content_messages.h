#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace nimbrel::protocol {

// Every content message carries its content id twice: in the header's stream
// field and in the payload. Ids run from 1 to 2^31-1.
inline constexpr std::uint32_t kMaxContentId = 0x7FFFFFFF;

// Valid on the wire: 1 to 5. The sender produces only photos (always JPEG) and
// documents.
enum class ContentKind : std::uint8_t {
    kPhoto = 1,
    kDocument = 5,
};
inline constexpr std::uint8_t kMaxContentKind = 5;

// CONTENT_OFFER payload (PC->RX), TLV items in this order:
//
// | Tag | Length | Value                                   | Presence          |
// |-----|--------|-----------------------------------------|-------------------|
// | 1   | 4      | content id                              | always            |
// | 2   | 1      | ContentKind                             | always            |
// | 3   | n      | MIME type                               | only if not empty |
// | 4   | n      | display name, UTF-8, below 256 bytes    | only if not empty |
// | 5   | 8      | total size in bytes, 0 to 2^63-1        | always            |
// | 6   | 4      | reserved value (the sender leaves 0)    | only if not 0     |
// | 7   | n      | reserved text (the sender leaves empty) | only if not empty |
// | 10  | n      | file extension, lower case, no dot      | only if not empty |
//
// Every string item is at most 1,024 bytes.
inline constexpr std::size_t kMaxDisplayNameSize = 255;

struct ContentOffer {
    std::uint32_t content_id = 0;
    ContentKind kind = ContentKind::kPhoto;
    std::string mime_type;
    std::string display_name;
    std::int64_t total_size = 0;
    std::uint32_t reserved_value = 0;
    std::string reserved_text;
    std::string extension;
};

// Throws, in order: "content id out of range", "content kind out of range",
// "display name too long", "content size out of range", then "TLV string too
// long" for a string item above 1,024 bytes.
std::vector<std::uint8_t> BuildContentOffer(const ContentOffer& offer);

// Receiver side. Throws "malformed CONTENT_OFFER" for a broken item or a
// missing id, kind or size, then the BuildContentOffer checks. Unknown tags are
// skipped.
ContentOffer ParseContentOffer(std::span<const std::uint8_t> payload);

// CONTENT_RESULT payload (RX->PC), exactly 8 bytes:
//
// | Offset | Width | Field        |
// |--------|-------|--------------|
// | 0      | 4     | content id   |
// | 4      | 2     | result code  |
// | 6      | 2     | not read (0) |
enum class ContentResultCode : std::uint16_t {
    kAccepted = 0,
    kBusy = 1,
    kUnsupported = 2,
    kNoDocumentApp = 3,
    kOutOfStorage = 4,
    kTooLarge = 5,
    kDeclined = 6,
    kInterrupted = 7,
};
inline constexpr std::size_t kContentResultSize = 8;

struct ContentResult {
    std::uint32_t content_id = 0;
    ContentResultCode code = ContentResultCode::kAccepted;
};

std::vector<std::uint8_t> BuildContentResult(const ContentResult& result);

// Sender side, never throws: nothing unless the payload is exactly 8 bytes.
std::optional<ContentResult> ReadContentResult(std::span<const std::uint8_t> payload);

// CONTENT_CHUNK payload (PC->RX):
//
// | Offset | Width | Field                                 |
// |--------|-------|---------------------------------------|
// | 0      | 4     | content id                            |
// | 4      | 4     | chunk index, 0 for the first          |
// | 8      | 8     | byte offset of this chunk             |
// | 16     | 8     | total size of the content             |
// | 24     | n     | data, at most 1,048,576 bytes         |
//
// The header carries kFlagLastChunk on the chunk that ends the content.
inline constexpr std::size_t kContentChunkHeadSize = 24;
inline constexpr std::size_t kMaxContentChunkData = 1'048'576;

// Throws "blob chunk too big" above 1 MiB of data, "blob range" when the chunk
// does not fit between offset and total.
std::vector<std::uint8_t> BuildContentChunk(std::uint32_t content_id, std::uint32_t chunk_index,
                                            std::uint64_t offset, std::uint64_t total_size,
                                            std::span<const std::uint8_t> data);

// The header flags of a chunk: kFlagLastChunk when offset + size reaches total.
std::uint32_t ContentChunkFlags(std::uint64_t offset, std::size_t data_size,
                                std::uint64_t total_size);

struct ContentChunk {
    std::uint32_t content_id = 0;
    std::uint32_t chunk_index = 0;
    std::uint64_t offset = 0;
    std::uint64_t total_size = 0;
    std::vector<std::uint8_t> data;
};

// Receiver side. Throws "malformed CONTENT_CHUNK" below 24 bytes, then the
// BuildContentChunk checks.
ContentChunk ParseContentChunk(std::span<const std::uint8_t> payload);

}  // namespace nimbrel::protocol
