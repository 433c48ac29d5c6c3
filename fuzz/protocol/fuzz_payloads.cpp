// Every payload reader on arbitrary bytes; the first input byte picks the
// reader. Read* functions must never throw; Parse* functions may throw only
// ProtocolError, and whatever they accept must build again and parse back to
// the same message.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/content_messages.h"
#include "protocol/identity.h"
#include "protocol/media_config_messages.h"
#include "protocol/protocol_error.h"
#include "protocol/receiver_state.h"
#include "protocol/reverse_input.h"
#include "protocol/session_messages.h"
#include "protocol/tlv.h"
#include "protocol/view_messages.h"

namespace {

namespace p = nimbrel::protocol;
using Payload = std::span<const std::uint8_t>;

// Aborts instead of throwing, so the ProtocolError handler in the entry point cannot swallow a
// failed check.
void Check(bool condition) {
    if (!condition) {
        std::abort();
    }
}

// A set sent with its own three-byte start code keeps it, even when nothing follows.
bool HasStartCode(const std::vector<std::uint8_t>& nal) {
    // Accepts 00 00 01 or 00 00 00 01. The size tests come first, so short vectors are never
    // indexed past their end.
    return nal.size() >= 3 && nal[0] == 0 && nal[1] == 0 &&
           (nal[2] == 1 || (nal.size() >= 4 && nal[2] == 0 && nal[3] == 1));
}

// Selectors 0 to 4. An empty result is a valid refusal and skips the checks; a ProtocolError from
// here fails the check in the entry point's handler.
void ReadSenderSide(std::uint8_t selector, Payload payload) {
    switch (selector) {
        case 0:
            // The value is not examined; the call only has to return without throwing.
            p::ReadHelloAckCapabilities(payload);
            break;
        case 1:
            if (const auto config = p::ReadScreenViewConfig(payload)) {
                Check(config->width != 0 && config->height != 0);
                Check(HasStartCode(config->sps) && HasStartCode(config->pps));
            }
            break;
        case 2:
            p::ReadReceiverState(payload);
            break;
        case 3:
            if (const auto result = p::ReadContentResult(payload)) {
                const auto read = p::ReadContentResult(p::BuildContentResult(*result));
                // read is tested before it is dereferenced, so a rebuilt payload that the reader
                // refuses also fails here.
                Check(read && read->content_id == result->content_id && read->code == result->code);
            }
            break;
        case 4:
            if (const auto event = p::ReadReverseInput(payload)) {
                const auto bytes = p::BuildReverseInput(*event);
                // This form of std::equal stops at the end of the rebuilt bytes, so they must
                // match the front of the payload, and any payload bytes after them are not
                // compared.
                Check(std::equal(bytes.begin(), bytes.end(), payload.begin()));
            }
            break;
        default:
            break;
    }
}

// Compares the parsed fields, not the bytes, so a payload may be encoded differently from what
// BuildHello writes and still pass.
void ParseHelloBack(Payload payload) {
    const auto hello = p::ParseHello(payload);
    const auto again = p::ParseHello(
        p::BuildHello(hello.capabilities, hello.profile_byte, hello.device_id, hello.device_name));
    Check(again.capabilities == hello.capabilities && again.profile_byte == hello.profile_byte &&
          again.device_id == hello.device_id && again.device_name == hello.device_name);
}

void ParseVideoConfigBack(Payload payload) {
    const auto config = p::ParseVideoConfig(payload);
    const auto bytes = p::BuildVideoConfig(config.width, config.height, config.rotation_deg,
                                           config.sps, config.pps);
    const auto again = p::ParseVideoConfig(bytes);
    Check(again.width == config.width && again.height == config.height &&
          again.rotation_deg == config.rotation_deg && again.sps == config.sps &&
          again.pps == config.pps);
}

void ParseContentOfferBack(Payload payload) {
    const auto offer = p::ParseContentOffer(payload);
    const auto again = p::ParseContentOffer(p::BuildContentOffer(offer));
    Check(again.content_id == offer.content_id && again.kind == offer.kind &&
          again.mime_type == offer.mime_type && again.display_name == offer.display_name &&
          again.total_size == offer.total_size && again.reserved_value == offer.reserved_value &&
          again.reserved_text == offer.reserved_text && again.extension == offer.extension);
}

// Selectors 5 to 13. A ProtocolError leaves through the caller's handler, which accepts it for
// this range; the checks run only on payloads that parsed.
void ParseReceiverSide(std::uint8_t selector, Payload payload) {
    switch (selector) {
        case 5:
            ParseHelloBack(payload);
            break;
        case 6:
            Check(p::BuildStart(p::ParseStart(payload)).size() <= 5);
            break;
        case 7:
            ParseVideoConfigBack(payload);
            break;
        case 8: {
            const auto config = p::ParseAudioConfig(payload);
            const auto bytes = p::BuildAudioConfig(config.sample_rate_hz, config.channel_count,
                                                   config.decoder_config);
            // Only the decoder configuration is compared after the round trip; the sample rate and
            // channel count are passed to the builder but not checked.
            Check(p::ParseAudioConfig(bytes).decoder_config == config.decoder_config);
            break;
        }
        case 9:
            ParseContentOfferBack(payload);
            break;
        case 10: {
            const auto chunk = p::ParseContentChunk(payload);
            // The rebuilt chunk must have the payload's exact length, which leaves no room for
            // accepted bytes that the parser dropped. The contents are not compared.
            Check(p::BuildContentChunk(chunk.content_id, chunk.chunk_index, chunk.offset,
                                       chunk.total_size, chunk.data)
                      .size() == payload.size());
            break;
        }
        case 11: {
            const auto key = p::ParseViewKey(payload);
            const auto bytes = p::BuildViewKey(key.key, key.action);
            // With both ends given, std::equal compares lengths as well, so an accepted key
            // payload must be byte for byte what the builder writes.
            Check(std::equal(bytes.begin(), bytes.end(), payload.begin(), payload.end()));
            break;
        }
        case 12: {
            const auto pointer = p::ParseViewPointer(payload);
            const auto bytes = p::BuildViewPointer(pointer.action, pointer.x, pointer.y);
            Check(std::equal(bytes.begin(), bytes.end(), payload.begin(), payload.end()));
            break;
        }
        case 13:
            Check(p::BuildViewText(p::ParseViewText(payload)).size() == payload.size());
            break;
        default:
            break;
    }
}

// Well-formed UTF-8 as the Unicode standard tabulates it (lead byte, then the
// allowed range of the second byte), written independently of identity.cpp.
bool TableUtf8(Payload bytes) {
    std::size_t i = 0;
    while (i < bytes.size()) {
        const std::uint8_t b = bytes[i];
        std::size_t length = 0;
        // The usual range of a continuation byte. Some lead bytes below narrow it, for the second
        // byte only.
        std::uint8_t low = 0x80;
        std::uint8_t high = 0xBF;
        if (b <= 0x7F) {
            length = 1;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b == 0xE0) {
            // E0 followed by 80 to 9F would be an overlong form of a code point that fits in two
            // bytes.
            length = 3, low = 0xA0;
        } else if (b == 0xED) {
            // ED followed by A0 or more would encode a surrogate: ED A0 80 is U+D800. This case
            // must stay ahead of the E1 to EF range, which also contains ED.
            length = 3, high = 0x9F;
        } else if (b >= 0xE1 && b <= 0xEF) {
            length = 3;
        } else if (b == 0xF0) {
            // F0 followed by 80 to 8F would be an overlong form of a code point that fits in three
            // bytes.
            length = 4, low = 0x90;
        } else if (b == 0xF4) {
            // F4 8F BF BF is U+10FFFF, the last code point, so a larger second byte is out of
            // range.
            length = 4, high = 0x8F;
        } else if (b >= 0xF1 && b <= 0xF3) {
            length = 4;
        } else {
            // Left over are stray continuation bytes (80 to BF), C0 and C1, which could only begin
            // overlong forms, and F5 to FF.
            return false;
        }
        // A sequence cut off by the end of the text is malformed, and this test also keeps the
        // loop below inside the buffer.
        if (bytes.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            const std::uint8_t lo = k == 1 ? low : 0x80;
            const std::uint8_t hi = k == 1 ? high : 0xBF;
            if (bytes[i + k] < lo || bytes[i + k] > hi) {
                return false;
            }
        }
        i += length;
    }
    return true;
}

// Adds up head and value sizes of the items returned. The walker must report a complete walk
// exactly when they cover the whole payload, so an empty payload, with nothing to cover, has to
// count as complete.
void WalkItems(Payload payload) {
    p::TlvWalker walker(payload);
    std::size_t covered = 0;
    while (const auto item = walker.Next()) {
        covered += p::kTlvHeadSize + item->value.size();
    }
    Check(covered <= payload.size());
    Check((walker.end() == p::TlvWalkEnd::kComplete) == (covered == payload.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    // Modulo 16 gives every first byte a reader: 0x23 is 35, which picks selector 3.
    const std::uint8_t selector = data[0] % 16;
    const Payload payload(data + 1, size - 1);
    try {
        if (selector <= 4) {
            ReadSenderSide(selector, payload);
        } else if (selector <= 13) {
            ParseReceiverSide(selector, payload);
        } else if (selector == 14) {
            WalkItems(payload);
        } else {
            const std::string_view text(reinterpret_cast<const char*>(payload.data()),
                                        payload.size());
            // Tested in both directions: the validator must accept exactly the texts of at most
            // 128 bytes, counted in bytes and not characters, that the table accepts. The empty
            // text is among them.
            Check(p::IsValidIdentity(text) == (text.size() <= 128 && TableUtf8(payload)));
        }
    } catch (const p::ProtocolError&) {
        // A ProtocolError from selectors 0 to 4, 14 or 15 aborts here. Exceptions of unrelated
        // types are not caught and end the run as well.
        Check(selector >= 5 && selector <= 13);  // only the receiver-side parsers throw
    }
    return 0;
}
