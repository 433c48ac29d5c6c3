/*
 * Pins the wire form of content offers, results and chunks, together with the limits on their
 * fields. Messages are built from fields, compared with hand-written big-endian bytes and read
 * back through the matching parser. The parameterized suites feed edge values to the builders and
 * compare the text of the protocol error, with kOk standing for none. A chunk range that the
 * builder refuses is also written raw and handed to the parser, which holds sender and receiver to
 * the same limits.
 */
#include "protocol/content_messages.h"

#include <gtest/gtest.h>

#include "protocol/byte_writer.h"
#include "protocol/frame_header.h"
#include "test_bytes.h"

namespace nimbrel::protocol {
namespace {

using testing::Ascii;
using testing::Bytes;
using testing::Concat;
using testing::Hex;
using testing::ProtocolErrorText;

// A valid offer for the tests to alter. Its reserved fields keep their defaults, which the builder
// treats as unset, so its encoding has no items 6 and 7.
ContentOffer PhotoOffer() {
    ContentOffer offer;
    offer.content_id = 7;
    offer.kind = ContentKind::kPhoto;
    offer.mime_type = "image/jpeg";
    offer.display_name = "a.jpg";
    offer.total_size = 5;
    offer.extension = "jpg";
    return offer;
}

// An item is a 16-bit tag, a 16-bit length and the value: 0003 000A announces the ten bytes of
// image/jpeg. The extension has tag 000A and therefore follows the size.
TEST(ContentOffer, EncodesItemsInOrderWithoutEmptyOnes) {
    EXPECT_EQ(BuildContentOffer(PhotoOffer()),
              Concat({Hex("0001 0004 00000007  0002 0001 01  0003 000A"), Ascii("image/jpeg"),
                      Hex("0004 0005"), Ascii("a.jpg"), Hex("0005 0008 0000000000000005"),
                      Hex("000A 0003"), Ascii("jpg")}));
}

// The id and size here are the largest accepted. The unset MIME type, name and extension leave no
// trace: tags 3, 4 and 10 are omitted, not written with length 0.
TEST(ContentOffer, WritesReservedItemsOnlyWhenSet) {
    ContentOffer offer;
    offer.content_id = 0x7FFFFFFF;
    offer.kind = ContentKind::kDocument;
    offer.total_size = INT64_MAX;
    offer.reserved_value = 9;
    offer.reserved_text = "x";
    EXPECT_EQ(BuildContentOffer(offer),
              Hex("0001 0004 7FFFFFFF  0002 0001 05  0005 0008 7FFFFFFFFFFFFFFF"
                  "  0006 0004 00000009  0007 0001 78"));
}

struct OfferCase {
    const char* name;
    ContentOffer offer;
    const char* error;
};

class ContentOfferBuild : public ::testing::TestWithParam<OfferCase> {};

// The built bytes are dropped, since only the error text matters here.
TEST_P(ContentOfferBuild, ChecksFieldsInOrder) {
    EXPECT_EQ(ProtocolErrorText([&] { BuildContentOffer(GetParam().offer); }), GetParam().error);
}

// Takes the change as a callable, so a case states just how it departs from PhotoOffer. Each call
// starts from a fresh offer, which keeps the cases independent.
template <typename Change>
ContentOffer Photo(Change change) {
    ContentOffer offer = PhotoOffer();
    change(offer);
    return offer;
}

// Must match what ProtocolErrorText returns when nothing is thrown; success and failure cases then
// share one comparison.
constexpr const char* kOk = "<no error>";

// Limits are tested from both sides: a display name of 255 bytes passes and 256 fails, other
// strings pass at 1024 and fail at 1025. Ids need the top bit clear and must not be 0, kinds run
// from 1 to 5, and a size of 0 is valid. The idBeforeKind case breaks two fields at once to fix
// which error is reported first.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentOfferBuild,
    ::testing::Values(
        OfferCase{"id0", Photo([](auto& o) { o.content_id = 0; }), "content id out of range"},
        OfferCase{"idHighBit", Photo([](auto& o) { o.content_id = 0x80000000; }),
                  "content id out of range"},
        OfferCase{"idBeforeKind", Photo([](auto& o) { o.content_id = 0, o.kind = ContentKind{6}; }),
                  "content id out of range"},
        OfferCase{"kind0", Photo([](auto& o) { o.kind = ContentKind{0}; }),
                  "content kind out of range"},
        OfferCase{"kind6", Photo([](auto& o) { o.kind = ContentKind{6}; }),
                  "content kind out of range"},
        OfferCase{"kind3", Photo([](auto& o) { o.kind = ContentKind{3}; }), kOk},
        OfferCase{"name255", Photo([](auto& o) { o.display_name = std::string(255, 'n'); }), kOk},
        OfferCase{"name256", Photo([](auto& o) { o.display_name = std::string(256, 'n'); }),
                  "display name too long"},
        OfferCase{"sizeZero", Photo([](auto& o) { o.total_size = 0; }), kOk},
        OfferCase{"sizeNegative", Photo([](auto& o) { o.total_size = -1; }),
                  "content size out of range"},
        OfferCase{"mime1024", Photo([](auto& o) { o.mime_type = std::string(1024, 'm'); }), kOk},
        OfferCase{"mime1025", Photo([](auto& o) { o.mime_type = std::string(1025, 'm'); }),
                  "TLV string too long"},
        OfferCase{"text1025", Photo([](auto& o) { o.reserved_text = std::string(1025, 't'); }),
                  "TLV string too long"},
        OfferCase{"extension1025", Photo([](auto& o) { o.extension = std::string(1025, 'e'); }),
                  "TLV string too long"}),
    testing::CaseName{});

TEST(ContentOffer, ReceiverParsesWhatTheSenderBuilds) {
    ContentOffer sent = PhotoOffer();
    // Values other than the defaults, so that a parser losing the reserved items would fail the
    // comparisons below.
    sent.reserved_value = 3;
    sent.reserved_text = "t";
    const auto parsed = ParseContentOffer(BuildContentOffer(sent));
    EXPECT_EQ(parsed.content_id, sent.content_id);
    EXPECT_EQ(parsed.kind, sent.kind);
    EXPECT_EQ(parsed.mime_type, sent.mime_type);
    EXPECT_EQ(parsed.display_name, sent.display_name);
    EXPECT_EQ(parsed.total_size, sent.total_size);
    EXPECT_EQ(parsed.reserved_value, sent.reserved_value);
    EXPECT_EQ(parsed.reserved_text, sent.reserved_text);
    EXPECT_EQ(parsed.extension, sent.extension);
}

TEST(ContentOffer, ReceiverRefusesMalformedOffers) {
    const Bytes good = BuildContentOffer(PhotoOffer());
    // In the first case the extension item still declares three bytes but only two remain. The
    // other two are well-formed item lists that lack a required item.
    const Bytes cases[] = {
        Bytes(good.begin(), good.end() - 1),              // last item cut short
        Hex("0001 0004 00000007  0002 0001 01"),          // no size
        Hex("0002 0001 01  0005 0008 0000000000000005"),  // no id
    };
    for (const auto& payload : cases) {
        EXPECT_EQ(ProtocolErrorText([&] { ParseContentOffer(payload); }),
                  "malformed CONTENT_OFFER");
    }
    // All items are present, but the size has its top bit set and is negative as a signed 64-bit
    // number. That gets the range error, not the malformed one.
    EXPECT_EQ(
        ProtocolErrorText([] {
            ParseContentOffer(Hex("0001 0004 00000007  0002 0001 01  0005 0008 8000000000000000"));
        }),
        "content size out of range");
}

TEST(ContentResult, ReadsOnlyEightBytePayloads) {
    // The layout is a 32-bit id, a 16-bit code and two trailing bytes. The reader accepts FFFF in
    // those last two, although the builder writes zeros there.
    const auto result = ReadContentResult(Hex("00000007 0005 FFFF"));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->content_id, 7u);
    EXPECT_EQ(result->code, ContentResultCode::kTooLarge);
    // A wrong length, here 6 and then 9 bytes, gives an empty optional instead of a protocol
    // error.
    EXPECT_FALSE(ReadContentResult(Hex("00000007 0005")).has_value());
    EXPECT_FALSE(ReadContentResult(Hex("00000007 0005 0000 00")).has_value());
}

TEST(ContentResult, BuildsEightBytes) {
    EXPECT_EQ(BuildContentResult({0x01020304, ContentResultCode::kInterrupted}),
              Hex("01020304 0007 0000"));
    // A code without a named constant survives the round trip. 300 is 012C in hex, so both bytes
    // of the field are exercised.
    const auto read = ReadContentResult(BuildContentResult({9, ContentResultCode{300}}));
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->code, ContentResultCode{300});
}

// The head takes 24 bytes: two 32-bit numbers, then offset and total size in 64 bits each. The
// data follows without a length of its own.
TEST(ContentChunk, EncodesHeadThenData) {
    EXPECT_EQ(BuildContentChunk(7, 2, 0x200000, 0x200003, Hex("AABBCC")),
              Hex("00000007 00000002 0000000000200000 0000000000200003 AABBCC"));
}

// A CONTENT_CHUNK payload written without the builder's checks.
Bytes RawChunk(std::uint64_t offset, std::uint64_t total, const Bytes& data) {
    // The same id 1 and zero that the parameterized test passes to BuildContentChunk, so both
    // routes describe one chunk.
    Bytes out = Hex("00000001 00000000");
    AppendU64(out, offset);
    AppendU64(out, total);
    AppendBytes(out, data);
    return out;
}

struct ChunkCase {
    const char* name;
    std::uint64_t offset;
    std::uint64_t total;
    std::size_t data_size;
    const char* error;
    std::uint32_t flags;  // when built
};

class ContentChunkBuild : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ContentChunkBuild, ChecksRangeAndMarksLastChunk) {
    const auto& c = GetParam();
    const Bytes data(c.data_size, 0x5A);
    Bytes payload;
    EXPECT_EQ(
        ProtocolErrorText([&] { payload = BuildContentChunk(1, 0, c.offset, c.total, data); }),
        c.error);
    // Compared as a string because two const char pointers would compare addresses, not text.
    if (std::string(c.error) == kOk) {
        EXPECT_EQ(payload.size(), 24 + c.data_size);
        // The flags come from the range, not from the payload. For lastOfTwo, 1,048,576 + 1
        // reaches the total of 1,048,577 and marks the last chunk; firstOfTwo stops one byte short
        // and gives 0.
        EXPECT_EQ(ContentChunkFlags(c.offset, c.data_size, c.total), c.flags);
        // The receiver reads back the same chunk.
        const auto chunk = ParseContentChunk(payload);
        EXPECT_EQ(chunk.offset, c.offset);
        EXPECT_EQ(chunk.total_size, c.total);
        EXPECT_EQ(chunk.data, data);
    } else {
        // The receiver refuses the same range when it arrives unchecked.
        EXPECT_EQ(ProtocolErrorText([&] { ParseContentChunk(RawChunk(c.offset, c.total, data)); }),
                  c.error);
    }
}

constexpr std::uint64_t kMiB = 1'048'576;
constexpr const char* kRange = "blob range";

// A chunk may hold at most 1 MiB and must end within the total. aboveMiB lies inside its 2 MiB
// total, so only its length is at fault, while pastTotal ends at 13 of 12. Empty content is still
// sent as one chunk, which is also the last.
INSTANTIATE_TEST_SUITE_P(
    Cases, ContentChunkBuild,
    ::testing::Values(ChunkCase{"wholeMiB", 0, kMiB, kMiB, kOk, kFlagLastChunk},
                      ChunkCase{"firstOfTwo", 0, kMiB + 1, kMiB, kOk, 0},
                      ChunkCase{"lastOfTwo", kMiB, kMiB + 1, 1, kOk, kFlagLastChunk},
                      ChunkCase{"emptyContent", 0, 0, 0, kOk, kFlagLastChunk},
                      ChunkCase{"aboveMiB", 0, 2 * kMiB, kMiB + 1, "blob chunk too big", 0},
                      ChunkCase{"pastTotal", 10, 12, 3, kRange, 0},
                      ChunkCase{"totalBelowOffset", 10, 9, 0, kRange, 0},
                      // offset + length wraps to 0 in 64 bits; still out of range.
                      ChunkCase{"offsetPlusLengthWraps", UINT64_MAX, UINT64_MAX, 1, kRange, 0}),
    testing::CaseName{});

// One byte less than the 24-byte head.
TEST(ContentChunk, ReceiverRefusesShortHead) {
    EXPECT_EQ(ProtocolErrorText([] { ParseContentChunk(Bytes(23)); }), "malformed CONTENT_CHUNK");
}

}  // namespace
}  // namespace nimbrel::protocol
