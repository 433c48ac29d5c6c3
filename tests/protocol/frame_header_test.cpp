/*
 * Holds the 32-byte frame header to fixed byte strings, so that encoder and decoder are measured
 * against the wire layout and not just against each other. Two tables drive the checks: one starts
 * from header structs, the other from raw bytes made by patching a valid PING header. Failures are
 * compared by message text, which makes both the wording and the order of the checks part of what
 * is tested.
 */
#include "protocol/frame_header.h"

#include <set>

#include <gtest/gtest.h>

#include "test_bytes.h"

namespace nimbrel::protocol {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::Hex;
using testing::ProtocolErrorText;

// VIDEO_FRAME, key frame, stream 7, sequence 3, pts 0x0102030405, 16 bytes.
const Bytes kKeyFrameHeader =
    Hex("4E4D4252 0001 000B 00000001 00000007 00000003 00000001 02030405 00000010");

// Fields are given by position: type, flags, stream, sequence, PTS, payload length. They must stay
// in step with kKeyFrameHeader, which spells out the same values as bytes.
FrameHeader KeyFrameHeader() {
    return FrameHeader{MessageType::kVideoFrame, kFlagKeyFrame, 7, 3, 0x0102030405, 16};
}

TEST(FrameHeader, EncodesFieldsBigEndian) {
    const auto bytes = EncodeHeader(KeyFrameHeader());
    EXPECT_EQ(Bytes(bytes.begin(), bytes.end()), kKeyFrameHeader);
}

TEST(FrameHeader, DecodesWhatItEncodes) {
    // The input is the fixed byte string, not the output of EncodeHeader, so a mistake made alike
    // in both directions would still show.
    const FrameHeader header = DecodeHeader(kKeyFrameHeader);
    EXPECT_EQ(header.type, MessageType::kVideoFrame);
    EXPECT_EQ(header.flags, kFlagKeyFrame);
    EXPECT_EQ(header.stream, 7);
    EXPECT_EQ(header.sequence, 3);
    EXPECT_EQ(header.pts_us, 0x0102030405);
    EXPECT_EQ(header.payload_length, 16u);
}

// The name becomes part of the test name, so GoogleTest needs it to be unique within its table and
// free of spaces and punctuation.
struct ValidateCase {
    const char* name;
    FrameHeader header;
    const char* error;  // "<no error>" when valid
};

class FrameHeaderValidate : public ::testing::TestWithParam<ValidateCase> {};

// Both directions share one validation: encoding refuses what decoding refuses.
TEST_P(FrameHeaderValidate, EncodeAndDecodeAgree) {
    const auto& param = GetParam();
    EXPECT_EQ(ProtocolErrorText([&] { ValidateHeader(param.header); }), param.error);
    EXPECT_EQ(ProtocolErrorText([&] { EncodeHeader(param.header); }), param.error);
}

constexpr const char* kOk = "<no error>";
constexpr const char* kUnknown = "unknown message type";
constexpr const char* kNegative = "negative stream, sequence, or PTS on the wire";
constexpr const char* kTooLong = "payload exceeds per-type limit";

// Stream, sequence and PTS stay zero, so type and length alone decide the outcome.
FrameHeader Header(std::uint16_t type, std::uint32_t length) {
    return FrameHeader{static_cast<MessageType>(type), 0, 0, 0, 0, length};
}

// Limits are tested on both sides of the edge: type 11 passes with 4'194'304 bytes and fails with
// 4'194'305. The other edges are 262'144 for audio, 1'048'600 for type 62 and 65'536 for PING.
// Type 12 lies in a gap between known ranges, while 0 and 76 lie just outside the two ends.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameHeaderValidate,
    ::testing::Values(
        ValidateCase{"type12", Header(12, 0), kUnknown},
        ValidateCase{"type0", Header(0, 0), kUnknown},
        ValidateCase{"type76", Header(76, 0), kUnknown},
        ValidateCase{"reserved30", Header(30, 0), kOk},
        ValidateCase{"reserved63", Header(63, 0), kOk},
        ValidateCase{"reserved74", Header(74, 0), kOk},
        ValidateCase{"videoAtLimit", Header(11, 4'194'304), kOk},
        ValidateCase{"videoAboveLimit", Header(11, 4'194'305), kTooLong},
        ValidateCase{"videoConfigAboveLimit", Header(10, 4'194'305), kTooLong},
        ValidateCase{"audioAtLimit", Header(21, 262'144), kOk},
        ValidateCase{"audioAboveLimit", Header(20, 262'145), kTooLong},
        ValidateCase{"chunkAtLimit", Header(62, 1'048'600), kOk},
        ValidateCase{"chunkAboveLimit", Header(62, 1'048'601), kTooLong},
        ValidateCase{"reserved73AtLimit", Header(73, 1'048'600), kOk},
        ValidateCase{"pingAtLimit", Header(40, 65'536), kOk},
        ValidateCase{"pingAboveLimit", Header(40, 65'537), kTooLong},
        ValidateCase{"reserved74AboveLimit", Header(74, 65'537), kTooLong},
        ValidateCase{"allFlags", FrameHeader{MessageType::kPing, 0xFFFFFFFF, 0, 0, 0, 0}, kOk},
        ValidateCase{"negativeStream", FrameHeader{MessageType::kPing, 0, -1, 0, 0, 0}, kNegative},
        ValidateCase{"negativeSequence", FrameHeader{MessageType::kPing, 0, 0, INT32_MIN, 0, 0},
                     kNegative},
        ValidateCase{"negativePts", FrameHeader{MessageType::kPing, 0, 0, 0, -1, 0}, kNegative},
        // The type is checked before the signs, the signs before the length.
        ValidateCase{"unknownBeforeNegative",
                     FrameHeader{static_cast<MessageType>(12), 0, -1, 0, 0, 0}, kUnknown},
        ValidateCase{"negativeBeforeLength", FrameHeader{MessageType::kPing, 0, -1, 0, 0, 70'000},
                     kNegative}),
    testing::CaseName{});

struct DecodeCase {
    const char* name;
    Bytes bytes;
    const char* error;
};

class FrameHeaderDecode : public ::testing::TestWithParam<DecodeCase> {};

// Rows that expect kOk belong here too: they show that the base header is valid, so a refusal
// comes from the patch.
TEST_P(FrameHeaderDecode, RejectsMalformedBytes) {
    EXPECT_EQ(ProtocolErrorText([&] { DecodeHeader(GetParam().bytes); }), GetParam().error);
}

// A valid PING header with the given bytes at the given offset.
Bytes PingWith(std::size_t offset, const Bytes& patch) {
    Bytes bytes = Hex("4E4D4252 0001 0028 00000000 00000000 00000000 00000000 00000000 00000000");
    // Overwrites in place, so the header stays 32 bytes long. Offset plus patch size must not pass
    // 32, or the copy would write beyond the vector. Fields start at 0 (magic), 4 (version), 6
    // (type), 8 (flags), 12 (stream), 16 (sequence), 20 (PTS) and 28 (length).
    std::copy(patch.begin(), patch.end(), bytes.begin() + static_cast<std::ptrdiff_t>(offset));
    return bytes;
}

// The 31 zero bytes also have a wrong magic, yet the size is reported, so the size check comes
// first. Version 257 is 0x0101, whose low byte alone would pass for version 1. The byte 0x80 at
// offset 20 sets the sign bit of the 64-bit PTS, and 0x00010001 is 65'537, one above the PING
// limit.
INSTANTIATE_TEST_SUITE_P(
    Cases, FrameHeaderDecode,
    ::testing::Values(
        DecodeCase{"valid", PingWith(0, {}), kOk},
        DecodeCase{"short", Bytes(31, 0), "header is not 32 bytes"},
        DecodeCase{"long", Concat({PingWith(0, {}), Hex("00")}), "header is not 32 bytes"},
        DecodeCase{"badMagic", PingWith(0, Hex("4E4D4253")), "bad frame magic"},
        DecodeCase{"magicBeforeVersion", PingWith(0, Hex("00000000 0002")), "bad frame magic"},
        DecodeCase{"version2", PingWith(4, Hex("0002")), "unsupported frame version"},
        DecodeCase{"version257", PingWith(4, Hex("0101")), "unsupported frame version"},
        DecodeCase{"type12", PingWith(6, Hex("000C")), kUnknown},
        DecodeCase{"sequenceHighBit", PingWith(16, Hex("80000000")), kNegative},
        DecodeCase{"ptsHighBit", PingWith(20, Hex("80")), kNegative},
        DecodeCase{"pingTooLong", PingWith(28, Hex("00010001")), kTooLong},
        DecodeCase{"flagsAllSet", PingWith(8, Hex("FFFFFFFF")), kOk}),
    testing::CaseName{});

TEST(FrameHeader, KnownTypesAreExactlyTheCatalogue) {
    const std::set<int> catalogue = {1,  2,  3,  4,  10, 11, 20, 21, 30, 31, 32, 40, 41, 50, 51, 60,
                                     61, 62, 63, 64, 65, 66, 67, 68, 69, 70, 71, 72, 73, 74, 75};
    // The counter is an int because a 16-bit one would wrap from 0xFFFF to 0 and the loop would
    // not end.
    for (int type = 0; type <= 0xFFFF; ++type) {
        EXPECT_EQ(IsKnownType(static_cast<std::uint16_t>(type)), catalogue.count(type) == 1)
            << "type " << type;
    }
}

TEST(FrameHeader, NamesUsedInErrorTexts) {
    EXPECT_EQ(MessageTypeName(2), "HELLO_ACK");
    EXPECT_EQ(MessageTypeName(4), "START_ACK");
    EXPECT_EQ(MessageTypeName(50), "STOP");
    EXPECT_EQ(MessageTypeName(51), "ERROR");
    // Type 1 is in the catalogue and 999 is not, yet both give "other", so the name does not tell
    // whether a type is known.
    EXPECT_EQ(MessageTypeName(1), "other");
    EXPECT_EQ(MessageTypeName(999), "other");
}

TEST(EncodeFrame, PutsPayloadAfterHeader) {
    const Bytes payload = Hex("00112233445566778899AABBCCDDEEFF");
    EXPECT_EQ(EncodeFrame(KeyFrameHeader(), payload), Concat({kKeyFrameHeader, payload}));
}

TEST(EncodeFrame, RefusesPayloadOfOtherLength) {
    FrameHeader header{MessageType::kPing, 0, 0, 0, 0, 10};
    EXPECT_EQ(ProtocolErrorText([&] { EncodeFrame(header, Bytes(9)); }),
              "payload length does not match header");
    // The length comparison comes before the header's own checks.
    header.type = static_cast<MessageType>(12);
    EXPECT_EQ(ProtocolErrorText([&] { EncodeFrame(header, Bytes(9)); }),
              "payload length does not match header");
    // Once the length matches, the bad type surfaces, which shows that EncodeFrame also runs the
    // header checks.
    EXPECT_EQ(ProtocolErrorText([&] { EncodeFrame(header, Bytes(10)); }), kUnknown);
}

}  // namespace
}  // namespace nimbrel::protocol
