/*
 * Walks tag-length-value items out of a byte span and appends such items to a buffer. The walker
 * hands out views into the caller's payload, so an item is valid only while those bytes live.
 * Callers loop on Next() and, if a damaged tail matters to them, then ask end() why it stopped.
 */
#include "protocol/tlv.h"

#include "protocol/byte_reader.h"
#include "protocol/byte_writer.h"
#include "protocol/protocol_error.h"

namespace nimbrel::protocol {

std::optional<TlvItem> TlvWalker::Next() {
    // An ended walk stays ended: after a broken item rest_ still holds the tail.
    if (end_ != TlvWalkEnd::kNotYet) {
        return std::nullopt;
    }
    if (rest_.empty()) {
        end_ = TlvWalkEnd::kComplete;
        return std::nullopt;
    }
    if (rest_.size() < kTlvHeadSize) {
        end_ = TlvWalkEnd::kTruncatedHead;
        return std::nullopt;
    }
    const std::uint16_t tag = LoadU16(rest_, 0);
    const std::size_t length = LoadU16(rest_, 2);
    // The subtraction cannot wrap, as at least 4 bytes are left; with 10 left, length 6 fits and 7
    // overruns.
    if (length > rest_.size() - kTlvHeadSize) {
        end_ = TlvWalkEnd::kOverrun;
        return std::nullopt;
    }
    const TlvItem item{tag, rest_.subspan(kTlvHeadSize, length)};
    rest_ = rest_.subspan(kTlvHeadSize + length);
    return item;
}

void AppendTlv(std::vector<std::uint8_t>& out, std::uint16_t tag,
               std::span<const std::uint8_t> value) {
    // Checked before anything is appended, so a throw leaves out unchanged and the cast below
    // loses nothing.
    if (value.size() > UINT16_MAX) {
        throw ProtocolError("TLV value too long");
    }
    AppendU16(out, tag);
    AppendU16(out, static_cast<std::uint16_t>(value.size()));
    AppendBytes(out, value);
}

void AppendTlvU8(std::vector<std::uint8_t>& out, std::uint16_t tag, std::uint8_t value) {
    AppendU16(out, tag);
    AppendU16(out, 1);
    AppendU8(out, value);
}

void AppendTlvU32(std::vector<std::uint8_t>& out, std::uint16_t tag, std::uint32_t value) {
    AppendU16(out, tag);
    AppendU16(out, 4);
    AppendU32(out, value);
}

void AppendTlvU64(std::vector<std::uint8_t>& out, std::uint16_t tag, std::uint64_t value) {
    AppendU16(out, tag);
    AppendU16(out, 8);
    AppendU64(out, value);
}

void AppendTlvString(std::vector<std::uint8_t>& out, std::uint16_t tag, std::string_view text) {
    if (text.size() > kMaxTlvStringSize) {
        throw ProtocolError("TLV string too long");
    }
    AppendU16(out, tag);
    AppendU16(out, static_cast<std::uint16_t>(text.size()));
    AppendText(out, text);
}

}  // namespace nimbrel::protocol
