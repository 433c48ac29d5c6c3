/*
 * Tests two building blocks of the messages: identity strings and tag-length-value items. Identity
 * cases go through both the yes/no check and the throwing one, which have to agree. Items are read
 * with TlvWalker, which hands them out until it stops and then tells why, and written with the
 * AppendTlv functions, which add to the end of the caller's buffer.
 */
#include <gtest/gtest.h>

#include "protocol/identity.h"
#include "protocol/tlv.h"
#include "test_bytes.h"

namespace nimbrel::protocol {
namespace {

using testing::Ascii;
using testing::Bytes;
using testing::Hex;
using testing::ProtocolErrorText;

std::string Text(const Bytes& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

struct IdentityCase {
    const char* name;
    std::string text;
    bool valid;
};

class Identity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(Identity, AcceptsOnlyStrictUtf8UpTo128Bytes) {
    const auto& param = GetParam();
    EXPECT_EQ(IsValidIdentity(param.text), param.valid);
    EXPECT_EQ(ProtocolErrorText([&] { ValidateIdentity(param.text); }),
              param.valid ? "<no error>" : "identity must be valid UTF-8 of at most 128 bytes");
}

// The limit counts bytes, not characters: 126 letters plus a two-byte character fit, 127 letters
// plus the same character make 129 bytes and fail. Overlong forms are refused although their bits
// decode: E0 9F BF would give U+07FF, which fits in two bytes. ED A0 80 is U+D800, the first
// surrogate, and F4 90 80 80 is 0x110000, one above the highest code point.
INSTANTIATE_TEST_SUITE_P(
    Cases, Identity,
    ::testing::Values(
        IdentityCase{"empty", "", true}, IdentityCase{"ascii128", std::string(128, 'a'), true},
        IdentityCase{"ascii129", std::string(129, 'a'), false},
        IdentityCase{"twoByteEndingAt128", std::string(126, 'a') + Text(Hex("C3A9")), true},
        IdentityCase{"twoByteEndingAt129", std::string(127, 'a') + Text(Hex("C3A9")), false},
        IdentityCase{"twoByte", Text(Hex("C3A9")), true},
        IdentityCase{"threeByte", Text(Hex("E282AC")), true},
        IdentityCase{"fourByte", Text(Hex("F09D849E")), true},
        IdentityCase{"lastBeforeSurrogates", Text(Hex("ED9FBF")), true},
        IdentityCase{"firstAfterSurrogates", Text(Hex("EE8080")), true},
        IdentityCase{"highestScalar", Text(Hex("F48FBFBF")), true},
        IdentityCase{"loneContinuation", Text(Hex("80")), false},
        IdentityCase{"continuationAfterAscii", Text(Hex("41BF")), false},
        IdentityCase{"leadC0", Text(Hex("C080")), false},
        IdentityCase{"leadC1", Text(Hex("C1BF")), false},
        IdentityCase{"leadF8", Text(Hex("F8888080")), false},
        IdentityCase{"leadFF", Text(Hex("FF")), false},
        IdentityCase{"cutTwoByte", Text(Hex("41C3")), false},
        IdentityCase{"cutThreeByte", Text(Hex("E282")), false},
        IdentityCase{"badFollower", Text(Hex("C341")), false},
        IdentityCase{"overlongThreeByte", Text(Hex("E09FBF")), false},
        IdentityCase{"overlongFourByte", Text(Hex("F08FBFBF")), false},
        IdentityCase{"surrogate", Text(Hex("EDA080")), false},
        IdentityCase{"aboveMaximum", Text(Hex("F4908080")), false},
        IdentityCase{"leadF5", Text(Hex("F5808080")), false}),
    testing::CaseName{});

// Takes the walker by reference so that the caller can ask it for end() after Next() has run dry.
std::vector<std::pair<std::uint16_t, Bytes>> WalkAll(TlvWalker& walker) {
    std::vector<std::pair<std::uint16_t, Bytes>> items;
    while (const auto item = walker.Next()) {
        items.emplace_back(item->tag, Bytes(item->value.begin(), item->value.end()));
    }
    return items;
}

TEST(TlvWalker, ReadsItemsInOrder) {
    // Tags come out in payload order, 1, 7, 3, and the zero-length item 7 does not stop the walk.
    const Bytes payload = Hex("0001 0002 AABB  0007 0000  0003 0001 CC");
    TlvWalker walker(payload);
    const auto items = WalkAll(walker);
    ASSERT_EQ(items.size(), 3u);
    EXPECT_EQ(items[0], std::make_pair(std::uint16_t{1}, Hex("AABB")));
    EXPECT_EQ(items[1], std::make_pair(std::uint16_t{7}, Bytes{}));
    EXPECT_EQ(items[2], std::make_pair(std::uint16_t{3}, Hex("CC")));
    EXPECT_EQ(walker.end(), TlvWalkEnd::kComplete);
}

struct WalkEndCase {
    const char* name;
    Bytes payload;
    std::size_t items;
    TlvWalkEnd end;
};

class TlvWalkEnds : public ::testing::TestWithParam<WalkEndCase> {};

TEST_P(TlvWalkEnds, SaysWhyTheWalkEnded) {
    TlvWalker walker(GetParam().payload);
    EXPECT_EQ(WalkAll(walker).size(), GetParam().items);
    EXPECT_EQ(walker.end(), GetParam().end);
}

// Whole items before the fault still count. After the five bytes 0001 0001 AA, three bytes remain,
// too few for a four-byte head. In the overrun row the second item claims 3 bytes but has 2.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlvWalkEnds,
    ::testing::Values(
        WalkEndCase{"empty", {}, 0, TlvWalkEnd::kComplete},
        WalkEndCase{"threeStrayBytes", Hex("0001 0001 AA 000100"), 1, TlvWalkEnd::kTruncatedHead},
        WalkEndCase{"overrun", Hex("0001 0001 AA 0002 0003 BBCC"), 1, TlvWalkEnd::kOverrun},
        WalkEndCase{"maximumLengthOverrun", Hex("0001 FFFF 00"), 0, TlvWalkEnd::kOverrun}),
    testing::CaseName{});

TEST(TlvWriter, WritesTagLengthValue) {
    Bytes out;
    AppendTlvU8(out, 2, 4);
    AppendTlvU32(out, 1, 0x01020304);
    AppendTlvU64(out, 5, 0x0102030405060708);
    // The string is written without a terminating zero, so "jpg" gets length 3.
    AppendTlvString(out, 10, "jpg");
    EXPECT_EQ(out, Hex("0002 0001 04  0001 0004 01020304  0005 0008 0102030405060708"
                       "  000A 0003 6A7067"));
}

TEST(TlvWriter, RefusesStringsAbove1024Bytes) {
    Bytes out;
    EXPECT_NO_THROW(AppendTlvString(out, 3, std::string(1024, 'x')));
    EXPECT_EQ(ProtocolErrorText([&] { AppendTlvString(out, 3, std::string(1025, 'x')); }),
              "TLV string too long");
    // 65'536 is the first size that a 16-bit length cannot hold.
    EXPECT_EQ(ProtocolErrorText([&] { AppendTlv(out, 3, Bytes(65'536)); }), "TLV value too long");
    // Just the first append left a trace, a 4-byte head plus 1024 bytes: a refused one must not
    // leave a partial item behind.
    EXPECT_EQ(out.size(), 4u + 1024u);
}

}  // namespace
}  // namespace nimbrel::protocol
