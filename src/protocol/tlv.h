#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace nimbrel::protocol {

// TLV item, used inside HELLO, HELLO_ACK, START, CONTENT_OFFER and the
// discovery datagram:
//
// | Offset | Width | Field                  |
// |--------|-------|------------------------|
// | 0      | 2     | tag                    |
// | 2      | 2     | length L               |
// | 4      | L     | value, exactly L bytes |
struct TlvItem {
    std::uint16_t tag = 0;
    std::span<const std::uint8_t> value;
};

inline constexpr std::size_t kTlvHeadSize = 4;
// The longest string any builder writes as one item.
inline constexpr std::size_t kMaxTlvStringSize = 1024;

// How a walk ended.
enum class TlvWalkEnd {
    kNotYet,         // Next() has not returned nothing yet
    kComplete,       // every byte was part of a whole item
    kTruncatedHead,  // 1 to 3 bytes were left: too few for a tag and a length
    kOverrun,        // an item's length ran past the end of the payload
};

// Walks the items of a payload from first to last; an item that runs past the
// end ends the walk.
class TlvWalker {
  public:
    explicit TlvWalker(std::span<const std::uint8_t> payload) : rest_(payload) {}

    // The next whole item, or nothing when the walk has ended (see end()).
    std::optional<TlvItem> Next();

    TlvWalkEnd end() const { return end_; }

  private:
    std::span<const std::uint8_t> rest_;
    TlvWalkEnd end_ = TlvWalkEnd::kNotYet;
};

// Appends one item. Throws ProtocolError "TLV value too long" above 65,535 bytes.
void AppendTlv(std::vector<std::uint8_t>& out, std::uint16_t tag,
               std::span<const std::uint8_t> value);
void AppendTlvU8(std::vector<std::uint8_t>& out, std::uint16_t tag, std::uint8_t value);
void AppendTlvU32(std::vector<std::uint8_t>& out, std::uint16_t tag, std::uint32_t value);
void AppendTlvU64(std::vector<std::uint8_t>& out, std::uint16_t tag, std::uint64_t value);
// Throws ProtocolError "TLV string too long" above kMaxTlvStringSize bytes.
void AppendTlvString(std::vector<std::uint8_t>& out, std::uint16_t tag, std::string_view text);

}  // namespace nimbrel::protocol
