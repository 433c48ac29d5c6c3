/*
 * Checks that text is strict UTF-8 and short enough to serve as an identity. The lead byte fixes
 * the length of each sequence, its continuation bytes are folded into a code point, and the
 * finished value is tested for forms that the byte patterns alone let through.
 */
#include "protocol/identity.h"

#include <cstdint>

#include "protocol/protocol_error.h"

namespace nimbrel::protocol {

namespace {

bool IsContinuation(std::uint8_t byte) {
    return byte >= 0x80 && byte <= 0xBF;
}

// Length of the sequence a lead byte starts, 0 for a byte that cannot lead.
std::size_t SequenceLength(std::uint8_t lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    // F5 to F7 are let through here; their values exceed 0x10FFFF, so the range test in
    // IsValidUtf8 rejects them.
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 4;
    }
    return 0;  // continuation bytes, C0, C1, F8-FF
}

}  // namespace

bool IsValidUtf8(std::string_view text) {
    std::size_t pos = 0;
    while (pos < text.size()) {
        const auto lead = static_cast<std::uint8_t>(text[pos]);
        const std::size_t length = SequenceLength(lead);
        if (length == 0 || length > text.size() - pos) {
            return false;
        }
        // The mask keeps the payload bits of the lead byte. For E2 82 AC it is 0xFF >> 4 = 0x0F,
        // and value goes from 0x2 to 0x82 to 0x20AC.
        std::uint32_t value = length == 1 ? lead : lead & (0xFF >> (length + 1));
        for (std::size_t i = 1; i < length; ++i) {
            const auto next = static_cast<std::uint8_t>(text[pos + i]);
            if (!IsContinuation(next)) {
                return false;
            }
            value = (value << 6) | (next & 0x3F);
        }
        // Overlong two-byte forms need no test because SequenceLength refuses C0 and C1. E0 80 80
        // decodes to 0, below 0x800, and fails here.
        if ((length == 3 && value < 0x800) || (length == 4 && value < 0x10000) ||
            (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
            return false;
        }
        pos += length;
    }
    return true;
}

bool IsValidIdentity(std::string_view text) {
    // The limit counts bytes, not characters: 64 two-byte characters fill it. Testing it first
    // avoids scanning oversized text.
    return text.size() <= kMaxIdentitySize && IsValidUtf8(text);
}

void ValidateIdentity(std::string_view text) {
    if (!IsValidIdentity(text)) {
        throw ProtocolError("identity must be valid UTF-8 of at most 128 bytes");
    }
}

}  // namespace nimbrel::protocol
