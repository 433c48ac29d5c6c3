/*
 * Pins down which messages OutboundQueue keeps, drops or refuses once it is full, and the order it
 * holds them in. Each table case fills a fresh queue, pushes one more message and compares the
 * outcome with a compact text of the contents. Ids run on across the fills and travel in the
 * timestamp field, so the text shows which messages survived. A separate test covers popping.
 */
#include "net/outbound_queue.h"
#include "case_name.h"
#include "protocol/frame_header.h"

#include <gtest/gtest.h>

#include <cctype>

#include <string>
#include <vector>

namespace nimbrel {
namespace {

using protocol::MessageType;

// Letters for the kinds of queued message: V non-key video, K key video,
// A audio, P ping (priority), C video configuration (priority).
OutboundMessage Make(char letter, std::size_t payload_bytes, std::int64_t id) {
    OutboundMessage message;
    message.pts_us = id;
    message.payload.assign(payload_bytes, 0);
    switch (letter) {
        case 'V':
            message.type = MessageType::kVideoFrame;
            break;
        case 'K':
            message.type = MessageType::kVideoFrame;
            message.flags = protocol::kFlagKeyFrame;
            // A key frame counts as priority here, which is why an incoming K lands ahead of
            // queued audio, as in "K@120x1 A@1x119".
            message.priority = true;
            break;
        case 'A':
            message.type = MessageType::kAudioFrame;
            break;
        case 'P':
            message.type = MessageType::kPing;
            message.priority = true;
            break;
        case 'C':
            message.type = MessageType::kVideoConfig;
            message.flags = protocol::kFlagConfig;
            message.priority = true;
            break;
    }
    return message;
}

// Reads the letter back from type and key flag alone, ignoring the priority field. Any type other
// than video, audio or ping comes out as C, so a new letter in Make needs its own case here too.
char LetterOf(const OutboundMessage& message) {
    switch (message.type) {
        case MessageType::kVideoFrame:
            return (message.flags & protocol::kFlagKeyFrame) != 0 ? 'K' : 'V';
        case MessageType::kAudioFrame:
            return 'A';
        case MessageType::kPing:
            return 'P';
        default:
            return 'C';
    }
}

// The queue as runs of one letter: "A@1x119" is 119 audio messages, the first
// with id 1. Ids say which messages were dropped.
std::string Runs(const OutboundQueue& queue) {
    std::string text;
    const auto& messages = queue.messages();
    for (std::size_t i = 0; i < messages.size();) {
        std::size_t end = i;
        // The message at i matches itself, so end moves at least one step and the outer loop
        // cannot stall. Runs split on the letter alone: V messages 0 and 2 side by side print as
        // V@0x2.
        while (end < messages.size() && LetterOf(messages[end]) == LetterOf(messages[i])) {
            ++end;
        }
        if (!text.empty()) {
            text += ' ';
        }
        text += LetterOf(messages[i]);
        text += '@' + std::to_string(messages[i].pts_us) + 'x' + std::to_string(end - i);
        i = end;
    }
    return text;
}

struct Fill {
    char letter;
    std::size_t count;
    std::size_t payload_bytes;
};

struct QueueCase {
    const char* name;
    std::vector<Fill> queued;  // pushed in order, ids counting from 0
    char incoming;
    std::size_t incoming_bytes;
    bool accepted;
    const char* after;  // Runs() of the queue afterwards
};

constexpr std::size_t kMiB = 1024 * 1024;

// The byte cases count 32 bytes of header per message. Two payloads of 4 MiB - 64 take 8 MiB - 64
// in all, so a 1 MiB frame fits only after id 0 goes, leaving 5 MiB. One audio payload of 8 MiB -
// 64 leaves 32 bytes, too few for 64 + 32.
const QueueCase kCases[] = {
    {"non-key frame into 120 non-key frames drops the oldest",
     {{'V', 120, 10}},
     'V',
     10,
     true,
     "V@1x120"},
    {"audio into 120 audio frames is refused", {{'A', 120, 10}}, 'A', 10, false, "A@0x120"},
    {"key frame into 120 audio frames evicts the oldest and goes first",
     {{'A', 120, 10}},
     'K',
     10,
     true,
     "K@120x1 A@1x119"},
    {"non-key frame into 120 audio frames is refused", {{'A', 120, 10}}, 'V', 10, false, "A@0x120"},
    {"non-key frames go before audio when a key frame needs room",
     {{'A', 1, 10}, {'V', 2, 10}, {'A', 117, 10}},
     'K',
     10,
     true,
     "K@120x1 A@0x1 V@2x1 A@3x117"},
    {"audio makes room by dropping non-key frames, keeps key frames",
     {{'K', 1, 10}, {'V', 119, 10}},
     'A',
     10,
     true,
     "K@0x1 V@2x118 A@120x1"},
    {"priority keeps its order and overtakes media",
     {{'P', 1, 0}, {'V', 1, 10}, {'A', 1, 10}},
     'C',
     10,
     true,
     "P@0x1 C@3x1 V@1x1 A@2x1"},
    {"120 priority messages refuse one more", {{'P', 120, 0}}, 'P', 0, false, "P@0x120"},
    {"bytes: a large frame drops old non-key frames until it fits",
     {{'V', 2, 4 * kMiB - 64}},
     'V',
     kMiB,
     true,
     "V@1x2"},
    {"bytes: audio that does not fit is refused",
     {{'A', 1, 8 * kMiB - 64}},
     'A',
     64,
     false,
     "A@0x1"},
    {"bytes: a payload of 8 MiB never fits", {}, 'K', 8 * kMiB, false, ""},
    {"bytes: payload plus header of exactly 8 MiB fits", {}, 'V', 8 * kMiB - 32, true, "V@0x1"},
};

class OutboundQueuePolicy : public testing::TestWithParam<QueueCase> {};

TEST_P(OutboundQueuePolicy, ShedsAndOrders) {
    const QueueCase& c = GetParam();
    OutboundQueue queue;
    std::int64_t id = 0;
    for (const Fill& fill : c.queued) {
        for (std::size_t i = 0; i < fill.count; ++i) {
            // The setup must fit without a refusal; ASSERT ends the case at once if it does not.
            ASSERT_TRUE(queue.Push(Make(fill.letter, fill.payload_bytes, id++)));
        }
    }
    // id now equals the number of messages queued, so after a fill of 120 the newcomer is 120.
    EXPECT_EQ(queue.Push(Make(c.incoming, c.incoming_bytes, id)), c.accepted);
    EXPECT_EQ(Runs(queue), c.after);
    EXPECT_LE(queue.size(), OutboundQueue::kMaxMessages);
    EXPECT_LE(queue.queued_bytes(), OutboundQueue::kMaxBytes);
    // Summed afresh from what is left, so a drop that failed to lower the running count shows up.
    std::size_t bytes = 0;
    for (const OutboundMessage& message : queue.messages()) {
        bytes += message.WireSize();
    }
    EXPECT_EQ(queue.queued_bytes(), bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, OutboundQueuePolicy, testing::ValuesIn(kCases), test::kCaseName);

TEST(OutboundQueue, PopsInOrderAndKeepsTheByteCount) {
    OutboundQueue queue;
    ASSERT_TRUE(queue.Push(Make('V', 100, 1)));
    ASSERT_TRUE(queue.Push(Make('P', 0, 2)));
    // The ping has no payload and still costs a 32-byte header.
    EXPECT_EQ(queue.queued_bytes(), 100u + 32u + 32u);
    // The ping was pushed second but is priority, so it leaves first.
    EXPECT_EQ(queue.Pop()->pts_us, 2);
    EXPECT_EQ(queue.Pop()->pts_us, 1);
    EXPECT_FALSE(queue.Pop().has_value());
    EXPECT_EQ(queue.queued_bytes(), 0u);
}

}  // namespace
}  // namespace nimbrel
