// A screen-view session: the receiver streams its picture and records the input.
#include <gtest/gtest.h>

#include "base/monotonic_clock.h"
#include "protocol/frame_header.h"
#include "protocol/media_config_messages.h"
#include "protocol/view_messages.h"
#include "receiver_process.h"
#include "test_link.h"

namespace nimbrel::receiver::testing {
namespace {

using protocol::MessageType;

TEST(ScreenViewTest, StreamsConfigThenKeyFrameAndRecordsInput) {
    ReceiverProcess receiver("127.0.0.75", {});
    TestLink link = TestLink::Tls(receiver.address(), kTestControlPort, receiver.fingerprint());
    // Mode 4 makes Handshake offer the screen-view capabilities and stamp its frames with the
    // clock.
    link.Handshake(4);
    link.Send(MessageType::kKeyframeRequest, {}, 0, 0, MonotonicMicros());

    // Next takes whatever frame arrives first, so this also checks that nothing precedes the
    // configuration. The picture is then fetched with NextOf, which lets other frames come in
    // between.
    auto config_frame = link.Next(5000);
    ASSERT_TRUE(config_frame);
    ASSERT_EQ(config_frame->header.type, MessageType::kVideoConfig);
    const auto config = protocol::ReadScreenViewConfig(config_frame->payload);
    ASSERT_TRUE(config);
    EXPECT_EQ(config->width, 640);
    EXPECT_EQ(config->height, 360);
    auto first = link.NextOf(MessageType::kVideoFrame, 5000);
    ASSERT_TRUE(first);
    // Masking with the flag lets the frame carry other flags as well.
    EXPECT_EQ(first->header.flags & protocol::kFlagKeyFrame, protocol::kFlagKeyFrame);
    EXPECT_GT(first->header.pts_us, 0);

    link.Send(MessageType::kViewKey,
              protocol::BuildViewKey(protocol::kViewKeyOk, protocol::KeyAction::kPress), 0, 0,
              MonotonicMicros());
    link.Send(MessageType::kViewKey,
              protocol::BuildViewKey(protocol::kViewKeyOk, protocol::KeyAction::kRelease), 0, 0,
              MonotonicMicros());
    link.Send(MessageType::kViewPointer,
              protocol::BuildViewPointer(protocol::PointerAction::kPress, 100, 200), 0, 0,
              MonotonicMicros());
    // These three bytes are one character in UTF-8, so the event must carry text beyond ASCII
    // unchanged.
    link.Send(MessageType::kViewText, protocol::BuildViewText("\xE4\xBD\xA0"), 0, 0,
              MonotonicMicros());
    // The text is sent last. Once its event is there, the two key events sent before it are
    // expected to be logged already, which is why they are counted without a wait of their own.
    ASSERT_TRUE(receiver.WaitForEvent("view_text", "\xE4\xBD\xA0"));
    EXPECT_EQ(receiver.EventsNamed("view_key").size(), 2u);
    EXPECT_TRUE(receiver.WaitForEvent("view_pointer", "\"x\":100,\"y\":200"));
    // The message is evaluated only when the expectation fails, so element 0 is never read from an
    // empty list.
    EXPECT_TRUE(receiver.EventsNamed("violation").empty()) << receiver.EventsNamed("violation")[0];
}

}  // namespace
}  // namespace nimbrel::receiver::testing
