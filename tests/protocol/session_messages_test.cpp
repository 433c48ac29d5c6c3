/*
 * Exercises the messages that open a session and the receiver's state report. HELLO and its
 * acknowledgement start with the marker NBQ1 followed by tag-length-value items, START is at most
 * one such item, and the state report is a fixed run of bytes. The readers differ in strictness:
 * ParseHello and ParseStart raise errors, ReadHelloAckCapabilities falls back to 0, and
 * ReadReceiverState returns an empty optional.
 */
#include "protocol/session_messages.h"

#include <gtest/gtest.h>

#include "protocol/receiver_state.h"
#include "test_bytes.h"

namespace nimbrel::protocol {
namespace {

using testing::Ascii;
using testing::Bytes;
using testing::Concat;
using testing::Hex;
using testing::ProtocolErrorText;

constexpr const char* kIdentityError = "identity must be valid UTF-8 of at most 128 bytes";

TEST(Hello, WithoutIdentityIs21Bytes) {
    // 4 marker bytes, 12 for the capabilities item and 5 for the profile item make 21. Empty id
    // and name are left out altogether rather than sent as zero-length items.
    EXPECT_EQ(BuildHello(kCastCapabilities, kHelloProfileByte, "", ""),
              Hex("4E425131  0001 0008 00000000 0001200F  0002 0001 04"));
}

TEST(Hello, CarriesIdAndNameAsTags3And4) {
    // Lengths count the text bytes: "windows-PC" has 10, hence 000A.
    EXPECT_EQ(BuildHello(kContentCapabilities, kHelloProfileByte, "windows-PC", "PC"),
              Concat({Ascii("NBQ1"), Hex("0001 0008 00000000 00010090  0002 0001 04"),
                      Hex("0003 000A"), Ascii("windows-PC"), Hex("0004 0002"), Ascii("PC")}));
}

TEST(Hello, RefusesInvalidIdentities) {
    // One string breaks the length limit, one is an overlong zero, one is a surrogate. Each is
    // tried as name and as id, so neither argument can skip the check.
    const std::string bad[] = {std::string(129, 'a'), "\xC0\x80", "\xED\xA0\x80"};
    for (const auto& text : bad) {
        EXPECT_EQ(ProtocolErrorText([&] { BuildHello(0, 4, "", text); }), kIdentityError);
        EXPECT_EQ(ProtocolErrorText([&] { BuildHello(0, 4, text, ""); }), kIdentityError);
    }
}

TEST(Hello, ReceiverParsesWhatTheSenderBuilds) {
    const auto hello =
        ParseHello(BuildHello(kCastCapabilitiesWithReverseInput, 4, "windows7-Desk", "Desk"));
    EXPECT_EQ(hello.capabilities, kCastCapabilitiesWithReverseInput);
    EXPECT_EQ(hello.profile_byte, 4);
    EXPECT_EQ(hello.device_id, "windows7-Desk");
    EXPECT_EQ(hello.device_name, "Desk");
}

TEST(Hello, ReceiverRefusesMalformedHello) {
    // The capabilities item is required, and an overrun spoils the message even when the
    // capabilities before it were readable: tag 3 claims 5 bytes and has 1.
    const Bytes cases[] = {
        Hex(""), Ascii("NBQ2"), Concat({Ascii("NBQ1"), Hex("0002 0001 04")}),     // no capabilities
        Concat({Ascii("NBQ1"), Hex("0001 0008 0000000000000001 0003 0005 41")}),  // overrun
    };
    for (const auto& payload : cases) {
        EXPECT_EQ(ProtocolErrorText([&] { ParseHello(payload); }), "malformed HELLO");
    }
    // The items are well formed and just the name is bad UTF-8, so the identity error appears
    // instead of "malformed HELLO".
    const Bytes bad_name =
        Concat({Ascii("NBQ1"), Hex("0001 0008 0000000000000001 0004 0002 C080")});
    EXPECT_EQ(ProtocolErrorText([&] { ParseHello(bad_name); }), kIdentityError);
}

struct HelloAckCase {
    const char* name;
    Bytes payload;
    std::uint64_t capabilities;
};

class HelloAck : public ::testing::TestWithParam<HelloAckCase> {};

// A result of 0 can mean that no capabilities were sent or that the payload was unreadable; the
// caller cannot tell these apart.
TEST_P(HelloAck, ReadsReceiverCapabilities) {
    EXPECT_EQ(ReadHelloAckCapabilities(GetParam().payload), GetParam().capabilities);
}

// A tag 1 item whose length is not 8 is passed over and the walk goes on to the next one, giving
// 0x810. In firstItemOverruns tag 2 claims 16 bytes but 13 remain, so the walk ends before the
// capabilities and the result is 0. A fault after the capabilities does no harm: three stray bytes
// still leave 0x800.
INSTANTIATE_TEST_SUITE_P(
    Cases, HelloAck,
    ::testing::Values(
        HelloAckCase{"built", BuildHelloAck(0x0123456789ABCDEF), 0x0123456789ABCDEF},
        HelloAckCase{"builtLiteral", Hex("4E425131 0001 0008 00000000 00000890"), 0x890},
        HelloAckCase{"tag1OfLength4Skipped",
                     Concat({Ascii("NBQ1"), Hex("0001 0004 FFFFFFFF  0001 0008 0000000000000810")}),
                     0x810},
        HelloAckCase{"otherTagsFirst",
                     Concat({Ascii("NBQ1"), Hex("0009 0000  0001 0008 0000000000000010")}), 0x10},
        HelloAckCase{"firstItemOverruns",
                     Concat({Ascii("NBQ1"), Hex("0002 0010 00  0001 0008 0000000000000010")}), 0},
        HelloAckCase{"strayBytesAfterCapabilities",
                     Concat({Ascii("NBQ1"), Hex("0001 0008 0000000000000800 0000 00")}), 0x800},
        HelloAckCase{"noCapabilities", Concat({Ascii("NBQ1"), Hex("0002 0001 04")}), 0},
        HelloAckCase{"markerOnly", Ascii("NBQ1"), 0},
        HelloAckCase{"shorterThanMarker", Ascii("NBQ"), 0},
        HelloAckCase{"wrongMarker", Concat({Ascii("NBQ2"), Hex("0001 0008 0000000000000800")}), 0}),
    testing::CaseName{});

TEST(Start, EncodesModeAsOneItemExceptForCast) {
    EXPECT_EQ(BuildStart(SessionMode::kCast), Bytes{});
    EXPECT_EQ(BuildStart(SessionMode::kContent), Hex("0001 0001 02"));
    EXPECT_EQ(BuildStart(SessionMode::kScreenView), Hex("0001 0001 04"));
}

TEST(Start, ReceiverParsesEveryMode) {
    for (auto mode : {SessionMode::kCast, SessionMode::kContent, SessionMode::kScreenView}) {
        // For kCast the payload is empty, so the parser has to read the absence of the mode item
        // as kCast.
        EXPECT_EQ(ParseStart(BuildStart(mode)), mode);
    }
    // Unlike in the acknowledgement, a tag 1 item of the wrong length is refused and not skipped.
    // A lone stray byte must not pass for the empty kCast payload either.
    EXPECT_EQ(ProtocolErrorText([&] { ParseStart(Hex("0001 0002 0002")); }), "malformed START");
    EXPECT_EQ(ProtocolErrorText([&] { ParseStart(Hex("00")); }), "malformed START");
}

struct ReceiverStateCase {
    const char* name;
    Bytes payload;
    std::optional<ReceiverState> state;
};

class ReceiverStateRead : public ::testing::TestWithParam<ReceiverStateCase> {};

TEST_P(ReceiverStateRead, ReadsAudioBitAndTwoValues) {
    const auto state = ReadReceiverState(GetParam().payload);
    // Must come first: the comparisons below dereference both optionals.
    ASSERT_EQ(state.has_value(), GetParam().state.has_value());
    if (state) {
        EXPECT_EQ(state->wants_audio, GetParam().state->wants_audio);
        EXPECT_EQ(state->first_value, GetParam().state->first_value);
        EXPECT_EQ(state->second_value, GetParam().state->second_value);
    }
}

// Bit 0 of the second byte decides about audio: FE has it clear, 03 has it set. Six bytes are the
// minimum; a seventh is ignored, a fifth alone is not enough.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiverStateRead,
    ::testing::Values(
        ReceiverStateCase{"wantsAudio", Hex("FF 01 0102 0304"), ReceiverState{true, 0x102, 0x304}},
        ReceiverStateCase{"onlyBit0Counts", Hex("00 FE 0000 FFFF"),
                          ReceiverState{false, 0, 0xFFFF}},
        ReceiverStateCase{"longer", Hex("00 03 0001 0002 99"), ReceiverState{true, 1, 2}},
        ReceiverStateCase{"fiveBytes", Hex("00 01 0001 00"), std::nullopt},
        ReceiverStateCase{"built", BuildReceiverState({true, 7, 9}, 5), ReceiverState{true, 7, 9}}),
    testing::CaseName{});

TEST(ReceiverState, BuildsSixBytes) {
    // The second argument becomes the first byte, 42, which ReadReceiverState does not report
    // back.
    EXPECT_EQ(BuildReceiverState({true, 0x1234, 0x5678}, 0x42), Hex("42 01 1234 5678"));
}

}  // namespace
}  // namespace nimbrel::protocol
