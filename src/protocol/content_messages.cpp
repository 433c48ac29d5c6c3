/*
 * Encodes and decodes the payloads that offer content, answer the offer and carry the data in
 * chunks. An offer is a list of TLV items that the parser takes in any order, while results and
 * chunks are big-endian fields at fixed offsets. Building and parsing share the same range checks:
 * builders run them before writing a byte, parsers once the fields are read.
 */
#include "protocol/content_messages.h"

#include "protocol/byte_reader.h"
#include "protocol/byte_writer.h"
#include "protocol/frame_header.h"
#include "protocol/protocol_error.h"
#include "protocol/tlv.h"

namespace nimbrel::protocol {

namespace {

constexpr std::uint16_t kTagContentId = 1;
constexpr std::uint16_t kTagKind = 2;
constexpr std::uint16_t kTagMimeType = 3;
constexpr std::uint16_t kTagDisplayName = 4;
constexpr std::uint16_t kTagTotalSize = 5;
constexpr std::uint16_t kTagReservedValue = 6;
constexpr std::uint16_t kTagReservedText = 7;
// Tags 8 and 9 have no case in ParseContentOffer, so such items are skipped like any unknown tag.
constexpr std::uint16_t kTagExtension = 10;

void CheckOffer(const ContentOffer& offer) {
    if (offer.content_id == 0 || offer.content_id > kMaxContentId) {
        throw ProtocolError("content id out of range");
    }
    const auto kind = static_cast<std::uint8_t>(offer.kind);
    // Kinds 2 to 4 pass although ContentKind names only 1 and 5, so code that switches on the kind
    // must expect unnamed values.
    if (kind == 0 || kind > kMaxContentKind) {
        throw ProtocolError("content kind out of range");
    }
    if (offer.display_name.size() > kMaxDisplayNameSize) {
        throw ProtocolError("display name too long");
    }
    // Also catches wire sizes above 2^63-1: 0x8000000000000000 turns negative when
    // ParseContentOffer casts it to a signed value.
    if (offer.total_size < 0) {
        throw ProtocolError("content size out of range");
    }
}

// The chunk must lie inside [0, total); written so no sum can wrap.
void CheckChunkRange(std::size_t data_size, std::uint64_t offset, std::uint64_t total_size) {
    if (data_size > kMaxContentChunkData) {
        throw ProtocolError("blob chunk too big");
    }
    // The first test keeps the subtraction from wrapping. With a total of 100, offset 90 leaves
    // room for 10 bytes, so 11 are refused, and offset 120 fails at once. An empty chunk at offset
    // 100 passes.
    if (total_size < offset || total_size - offset < data_size) {
        throw ProtocolError("blob range");
    }
}

}  // namespace

// Writes id, kind and size even when the size is 0, because ParseContentOffer insists on all
// three. The other fields are left out at their default value, which the parser's fresh
// ContentOffer already holds.
std::vector<std::uint8_t> BuildContentOffer(const ContentOffer& offer) {
    CheckOffer(offer);
    std::vector<std::uint8_t> out;
    AppendTlvU32(out, kTagContentId, offer.content_id);
    AppendTlvU8(out, kTagKind, static_cast<std::uint8_t>(offer.kind));
    if (!offer.mime_type.empty()) {
        AppendTlvString(out, kTagMimeType, offer.mime_type);
    }
    if (!offer.display_name.empty()) {
        AppendTlvString(out, kTagDisplayName, offer.display_name);
    }
    AppendTlvU64(out, kTagTotalSize, static_cast<std::uint64_t>(offer.total_size));
    if (offer.reserved_value != 0) {
        AppendTlvU32(out, kTagReservedValue, offer.reserved_value);
    }
    if (!offer.reserved_text.empty()) {
        AppendTlvString(out, kTagReservedText, offer.reserved_text);
    }
    if (!offer.extension.empty()) {
        AppendTlvString(out, kTagExtension, offer.extension);
    }
    return out;
}

ContentOffer ParseContentOffer(std::span<const std::uint8_t> payload) {
    ContentOffer offer;
    bool has_id = false;
    bool has_kind = false;
    bool has_size = false;
    TlvWalker walker(payload);
    while (const auto item = walker.Next()) {
        const auto value = item->value;
        switch (item->tag) {
            case kTagContentId:
                // A value of the wrong length is ignored here and leaves has_id false, so the
                // offer is refused after the walk unless another id item is well formed. When a
                // tag repeats, the last usable item wins.
                if (value.size() == 4) {
                    offer.content_id = LoadU32(value, 0);
                    has_id = true;
                }
                break;
            case kTagKind:
                if (value.size() == 1) {
                    offer.kind = static_cast<ContentKind>(value[0]);
                    has_kind = true;
                }
                break;
            case kTagTotalSize:
                if (value.size() == 8) {
                    offer.total_size = static_cast<std::int64_t>(LoadU64(value, 0));
                    has_size = true;
                }
                break;
            case kTagReservedValue:
                // This field is optional, so a wrong length just leaves it at 0 and the offer can
                // still be accepted.
                if (value.size() == 4) {
                    offer.reserved_value = LoadU32(value, 0);
                }
                break;
            case kTagMimeType:
                offer.mime_type = LoadText(value);
                break;
            case kTagDisplayName:
                offer.display_name = LoadText(value);
                break;
            case kTagReservedText:
                offer.reserved_text = LoadText(value);
                break;
            case kTagExtension:
                offer.extension = LoadText(value);
                break;
            default:
                break;
        }
    }
    // The loop ends the same way for a finished list and a broken item; only the walker's end
    // state tells them apart.
    if (walker.end() != TlvWalkEnd::kComplete || !has_id || !has_kind || !has_size) {
        throw ProtocolError("malformed CONTENT_OFFER");
    }
    CheckOffer(offer);
    // The display name is missing from this list because CheckOffer has already held it to the
    // tighter limit of 255 bytes.
    for (const auto* text : {&offer.mime_type, &offer.reserved_text, &offer.extension}) {
        if (text->size() > kMaxTlvStringSize) {
            throw ProtocolError("TLV string too long");
        }
    }
    return offer;
}

std::vector<std::uint8_t> BuildContentResult(const ContentResult& result) {
    std::vector<std::uint8_t> out;
    out.reserve(kContentResultSize);
    AppendU32(out, result.content_id);
    AppendU16(out, static_cast<std::uint16_t>(result.code));
    // Fills the payload up to the 8 bytes ReadContentResult demands. Id 7 with kDeclined gives 00
    // 00 00 07 00 06 00 00.
    AppendU16(out, 0);
    return out;
}

std::optional<ContentResult> ReadContentResult(std::span<const std::uint8_t> payload) {
    if (payload.size() != kContentResultSize) {
        return std::nullopt;
    }
    // The code is cast without a range check, so a value above 7 comes out as an unnamed
    // ContentResultCode that callers must handle.
    return ContentResult{LoadU32(payload, 0), static_cast<ContentResultCode>(LoadU16(payload, 4))};
}

std::vector<std::uint8_t> BuildContentChunk(std::uint32_t content_id, std::uint32_t chunk_index,
                                            std::uint64_t offset, std::uint64_t total_size,
                                            std::span<const std::uint8_t> data) {
    CheckChunkRange(data.size(), offset, total_size);
    std::vector<std::uint8_t> out;
    out.reserve(kContentChunkHeadSize + data.size());
    AppendU32(out, content_id);
    AppendU32(out, chunk_index);
    AppendU64(out, offset);
    AppendU64(out, total_size);
    AppendBytes(out, data);
    return out;
}

std::uint32_t ContentChunkFlags(std::uint64_t offset, std::size_t data_size,
                                std::uint64_t total_size) {
    // With a total of 1,049,076, a chunk of 500 bytes at offset 1,048,576 is the last. Empty
    // content also gets the flag, from an empty chunk at offset 0. An offset past the total gives
    // 0 instead of a wrapped difference.
    return total_size >= offset && total_size - offset == data_size ? kFlagLastChunk : 0;
}

ContentChunk ParseContentChunk(std::span<const std::uint8_t> payload) {
    // The fixed-offset reads below check no bounds and depend on this test. A payload of exactly
    // 24 bytes is accepted as a chunk without data.
    if (payload.size() < kContentChunkHeadSize) {
        throw ProtocolError("malformed CONTENT_CHUNK");
    }
    ContentChunk chunk;
    chunk.content_id = LoadU32(payload, 0);
    chunk.chunk_index = LoadU32(payload, 4);
    chunk.offset = LoadU64(payload, 8);
    chunk.total_size = LoadU64(payload, 16);
    const auto data = payload.subspan(kContentChunkHeadSize);
    CheckChunkRange(data.size(), chunk.offset, chunk.total_size);
    // The chunk gets its own copy, made only after the range check, so it stays valid when the
    // payload buffer is gone.
    chunk.data.assign(data.begin(), data.end());
    return chunk;
}

}  // namespace nimbrel::protocol
