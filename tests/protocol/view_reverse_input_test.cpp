/*
 * Tests the input messages: keys, pointer and text for the view, and the eight-byte reverse input
 * event. Expected bytes are written out, and round trips check that builder and parser agree. The
 * view parsers raise a ProtocolError on a bad payload, whereas ReadReverseInput returns an empty
 * optional when it has too few bytes and ignores extra ones.
 */
#include <gtest/gtest.h>

#include "protocol/reverse_input.h"
#include "protocol/view_messages.h"
#include "test_bytes.h"

namespace nimbrel::protocol {
namespace {

using testing::Bytes;
using testing::Hex;
using testing::ProtocolErrorText;

TEST(ViewKey, EnterIsPressThenReleaseOfOk) {
    // The message is four bytes: a leading 03, the 16-bit key code (0105 for OK) and the action,
    // 01 for press and 00 for release.
    EXPECT_EQ(BuildViewKey(kViewKeyOk, KeyAction::kPress), Hex("03 01 05 01"));
    EXPECT_EQ(BuildViewKey(kViewKeyOk, KeyAction::kRelease), Hex("03 01 05 00"));
}

TEST(ViewKey, EveryKeyRoundTrips) {
    const ViewKey keys[] = {kViewKeyUp,       kViewKeyDown,       kViewKeyLeft,      kViewKeyRight,
                            kViewKeyOk,       kViewKeyBack,       kViewKeyHome,      kViewKeyMenu,
                            kViewKeyVolumeUp, kViewKeyVolumeDown, kViewKeyBackspace, kViewKeyPageUp,
                            kViewKeyPageDown};
    for (const ViewKey key : keys) {
        const auto message = ParseViewKey(BuildViewKey(key, KeyAction::kPress));
        EXPECT_EQ(message.key, key);
        EXPECT_EQ(message.action, KeyAction::kPress);
    }
    // A round trip alone would still pass if a key code changed, so one code is also pinned to its
    // bytes.
    EXPECT_EQ(BuildViewKey(kViewKeyPageDown, KeyAction::kPress), Hex("03 10 02 01"));
}

TEST(ViewKey, ReceiverRefusesMalformedKeys) {
    // In turn: one byte short, a wrong leading byte, an action of 2, and one byte too long. The
    // braced list lives as long as the loop, so binding its elements by reference is valid.
    for (const Bytes& payload :
         {Hex("03 01 05"), Hex("04 01 05 01"), Hex("03 01 05 02"), Hex("03 01 05 01 00")}) {
        EXPECT_EQ(ProtocolErrorText([&] { ParseViewKey(payload); }), "malformed VIEW_KEY");
    }
}

TEST(ViewPointer, EncodesActionAndPosition) {
    // Coordinates use the full unsigned 16-bit range, so 0x8000 must not turn negative and 0xFFFF
    // is a valid position.
    EXPECT_EQ(BuildViewPointer(PointerAction::kMove, 0x8000, 0xFFFF), Hex("00 02 8000 FFFF"));
    const auto parsed = ParseViewPointer(BuildViewPointer(PointerAction::kRelease, 1, 2));
    EXPECT_EQ(parsed.action, PointerAction::kRelease);
    EXPECT_EQ(parsed.x, 1);
    EXPECT_EQ(parsed.y, 2);
    // An action of 4, a leading byte other than 00 and a missing coordinate are each refused.
    for (const Bytes& payload :
         {Hex("00 04 0000 0000"), Hex("01 01 0000 0000"), Hex("00 01 0000")}) {
        EXPECT_EQ(ProtocolErrorText([&] { ParseViewPointer(payload); }), "malformed VIEW_POINTER");
    }
}

TEST(ViewText, CarriesOneTo4096Bytes) {
    constexpr const char* kError = "view text must be 1 to 4096 bytes";
    // The payload is the bare text without head or length. The limit counts bytes, so this one
    // character takes up three.
    EXPECT_EQ(BuildViewText("\xE4\xBD\xA0"), Hex("E4BDA0"));
    EXPECT_EQ(BuildViewText(std::string(4096, 'a')).size(), 4096u);
    EXPECT_EQ(ProtocolErrorText([] { BuildViewText(""); }), kError);
    EXPECT_EQ(ProtocolErrorText([] { BuildViewText(std::string(4097, 'a')); }), kError);
    EXPECT_EQ(ParseViewText(Hex("61")), "a");
    EXPECT_EQ(ProtocolErrorText([] { ParseViewText(Bytes{}); }), kError);
}

struct ReverseInputCase {
    const char* name;
    Bytes payload;
    std::optional<ReverseInputEvent> event;
};

class ReverseInputRead : public ::testing::TestWithParam<ReverseInputCase> {};

TEST_P(ReverseInputRead, ReadsFirstEightBytes) {
    const auto event = ReadReverseInput(GetParam().payload);
    // Stops the test on a mismatch, since the lines below dereference both optionals.
    ASSERT_EQ(event.has_value(), GetParam().event.has_value());
    if (event) {
        const auto& want = *GetParam().event;
        EXPECT_EQ(event->kind, want.kind);
        EXPECT_EQ(event->flags, want.flags);
        EXPECT_EQ(event->x, want.x);
        EXPECT_EQ(event->y, want.y);
        EXPECT_EQ(event->wheel, want.wheel);
    }
}

// The layout is kind, flags, then x, y and wheel as 16-bit values. Wheel is signed, so FFFE reads
// as -2, while x and y are unsigned and FFFF stays 0xFFFF. Seven bytes give no event; of nine the
// last is dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReverseInputRead,
    ::testing::Values(ReverseInputCase{"rightPress", Hex("01 02 8000 4000 0000"),
                                       ReverseInputEvent{1, 2, 0x8000, 0x4000, 0}},
                      ReverseInputCase{"wheelDownTwo", Hex("06 00 0010 0020 FFFE"),
                                       ReverseInputEvent{6, 0, 0x10, 0x20, -2}},
                      ReverseInputCase{"keyDown", Hex("07 00 000D 0000 0000"),
                                       ReverseInputEvent{7, 0, 0x0D, 0, 0}},
                      ReverseInputCase{"nineBytesUsesEight", Hex("02 00 FFFF FFFF 0001 99"),
                                       ReverseInputEvent{2, 0, 0xFFFF, 0xFFFF, 1}},
                      ReverseInputCase{"sevenBytesIgnored", Hex("02 00 FFFF FFFF 00"),
                                       std::nullopt},
                      ReverseInputCase{"built", BuildReverseInput({8, 0, 0x25, 0, -1}),
                                       ReverseInputEvent{8, 0, 0x25, 0, -1}}),
    testing::CaseName{});

TEST(ReverseInput, WheelBytesFFFEScrollByMinus240) {
    const auto event = ReadReverseInput(Hex("06 00 0000 0000 FFFE"));
    ASSERT_TRUE(event.has_value());
    // The wire carries wheel steps and wheel_delta() scales them by 120: -2 becomes -240.
    EXPECT_EQ(event->wheel_delta(), -240);
    EXPECT_FALSE(event->right_button());
    // The flags value 02 marks the right button; the event above has flags 00 and so reports none.
    EXPECT_TRUE(ReadReverseInput(Hex("01 02 0000 0000 0000"))->right_button());
}

TEST(ReverseInput, BuildsEightBytes) {
    EXPECT_EQ(BuildReverseInput({6, 0, 0x1234, 0x5678, -2}), Hex("06 00 1234 5678 FFFE"));
}

}  // namespace
}  // namespace nimbrel::protocol
