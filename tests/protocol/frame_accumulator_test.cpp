/*
 * Checks that a byte stream cut at arbitrary points is turned back into whole frames. Encoded
 * frames are passed to FrameAccumulator in pieces, and each Append must return just the frames
 * whose last byte it brought, while an incomplete rest stays buffered for the next call. Further
 * tests cover bad headers, which fail as soon as the 32 header bytes are complete, and video
 * frames of the largest size.
 */
#include "protocol/frame_accumulator.h"

#include <gtest/gtest.h>

#include "test_bytes.h"

namespace nimbrel::protocol {
namespace {

using testing::Bytes;
using testing::Concat;
using testing::ProtocolErrorText;

// Neighbouring bytes differ by 7 modulo 256 and different seeds differ at every position, so
// shifted or mixed-up payloads do not compare equal. Seed 1 gives 1, 8, 15 and so on.
Bytes Pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) {
        bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
    }
    return bytes;
}

Bytes FrameBytes(MessageType type, std::int32_t sequence, const Bytes& payload) {
    // The last field is the payload length, which tells the accumulator where the frame ends.
    const FrameHeader header{type, 0, 0, sequence, 0, static_cast<std::uint32_t>(payload.size())};
    return EncodeFrame(header, payload);
}

// HELLO (5 bytes), PING (empty), VIDEO_FRAME (40 bytes), back to back.
struct Stream {
    Bytes hello = Pattern(5, 1);
    Bytes video = Pattern(40, 2);
    // Must be declared after hello and video, since members are initialized in order and this one
    // reads both. With 32 bytes of header per frame, the ends are 32 + 5 = 37, 37 + 32 = 69 and 69
    // + 32 + 40 = 141.
    Bytes bytes =
        Concat({FrameBytes(MessageType::kHello, 0, hello), FrameBytes(MessageType::kPing, 1, {}),
                FrameBytes(MessageType::kVideoFrame, 2, video)});
    // Stream offsets just past the last byte of each frame.
    std::vector<std::size_t> frame_ends = {37, 69, 141};
};

void ExpectStreamFrames(const Stream& stream, const std::vector<Frame>& frames) {
    // Stops this helper before the indexing below if a frame is missing.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0].header.type, MessageType::kHello);
    EXPECT_EQ(frames[0].payload, stream.hello);
    EXPECT_EQ(frames[1].header.type, MessageType::kPing);
    EXPECT_TRUE(frames[1].payload.empty());
    EXPECT_EQ(frames[2].header.type, MessageType::kVideoFrame);
    EXPECT_EQ(frames[2].header.sequence, 2);
    EXPECT_EQ(frames[2].payload, stream.video);
}

class FrameAccumulatorChunking : public ::testing::TestWithParam<std::size_t> {};

// However the stream is cut, the same frames come out in order, each from the
// append that carried its last byte.
TEST_P(FrameAccumulatorChunking, YieldsFramesWhenTheirLastByteArrives) {
    const Stream stream;
    const std::size_t chunk_size = GetParam();
    FrameAccumulator accumulator;
    std::vector<Frame> frames;
    for (std::size_t pos = 0; pos < stream.bytes.size(); pos += chunk_size) {
        // The last chunk may be shorter: with a size of 64 the chunks are 0 to 64, 64 to 128 and
        // 128 to 141.
        const std::size_t end = std::min(pos + chunk_size, stream.bytes.size());
        auto completed = accumulator.Append(std::span(stream.bytes).subspan(pos, end - pos));
        std::size_t expected = 0;
        for (std::size_t frame_end : stream.frame_ends) {
            // A frame belongs to this chunk when its end lies after pos and not after end. With
            // chunks of 64, the ends 37, 69 and 141 fall into the first, second and third chunk.
            expected += frame_end > pos && frame_end <= end ? 1 : 0;
        }
        EXPECT_EQ(completed.size(), expected) << "chunk at " << pos;
        for (auto& frame : completed) {
            frames.push_back(std::move(frame));
        }
    }
    ExpectStreamFrames(stream, frames);
    EXPECT_EQ(accumulator.buffered_bytes(), 0u);
}

// 31, 32 and 33 lie around the header size, 37 ends exactly with the first frame, and 141 delivers
// everything at once.
INSTANTIATE_TEST_SUITE_P(ChunkSizes, FrameAccumulatorChunking,
                         ::testing::Values(1, 2, 7, 31, 32, 33, 37, 64, 141));

TEST(FrameAccumulator, EmptyPayloadFrameNeedsOnlyItsHeader) {
    FrameAccumulator accumulator;
    const Bytes ping = FrameBytes(MessageType::kPing, 0, {});
    EXPECT_TRUE(accumulator.Append(std::span(ping).first(31)).empty());
    EXPECT_EQ(accumulator.Append(std::span(ping).last(1)).size(), 1u);
}

TEST(FrameAccumulator, RefusesOverLimitLengthBeforeItsPayload) {
    FrameAccumulator accumulator;
    const FrameHeader ping{MessageType::kPing, 0, 0, 0, 0, 0};
    auto bytes = EncodeHeader(ping);
    // Overwrites the big-endian payload length after encoding. Only the header is appended, so the
    // refusal cannot depend on payload bytes having arrived.
    bytes[28] = 0x00, bytes[29] = 0x01, bytes[30] = 0x00, bytes[31] = 0x01;  // 65,537
    EXPECT_EQ(ProtocolErrorText([&] { accumulator.Append(bytes); }),
              "payload exceeds per-type limit");
}

TEST(FrameAccumulator, BadHeaderDiscardsFramesOfTheSameAppend) {
    FrameAccumulator accumulator;
    Bytes bad = FrameBytes(MessageType::kPing, 0, {});
    bad[3] = 'X';
    // The first frame is complete and valid, but the exception leaves Append without a result, so
    // the caller never receives it.
    const Bytes bytes = Concat({FrameBytes(MessageType::kPing, 0, {}), bad});
    EXPECT_EQ(ProtocolErrorText([&] { accumulator.Append(bytes); }), "bad frame magic");
}

TEST(FrameAccumulator, BadHeaderFailsWhenItsLastByteArrives) {
    FrameAccumulator accumulator;
    Bytes bad = FrameBytes(MessageType::kPing, 0, {});
    bad[7] = 12;  // unknown type
    // The bad type byte is already among these 31 bytes, yet nothing is thrown until the header is
    // complete.
    EXPECT_NO_THROW(accumulator.Append(std::span(bad).first(31)));
    EXPECT_EQ(ProtocolErrorText([&] { accumulator.Append(std::span(bad).last(1)); }),
              "unknown message type");
}

// Holds a 4 MiB video frame short of its last 36 bytes: 4,194,300 bytes.
class FullAccumulator : public ::testing::Test {
  protected:
    void SetUp() override {
        frame_ = FrameBytes(MessageType::kVideoFrame, 0, Pattern(kVideoPayloadLimit, 3));
        // The whole frame has 32 + 4,194,304 bytes; leaving out 36 gives 4,194,300. If a frame
        // came out early, the fatal assertion would keep the test body from running.
        ASSERT_TRUE(accumulator_.Append(std::span(frame_).first(4'194'300)).empty());
    }
    FrameAccumulator accumulator_;
    Bytes frame_;
};

// The limit is on one frame, not on one read: a read may end one full-size
// frame and carry the next.
TEST_F(FullAccumulator, CompletesTheFullFrameAndTheNextInOneChunk) {
    // The 36 missing payload bytes and a 32-byte PING make a chunk of 68 bytes that ends one frame
    // and holds all of another.
    Bytes chunk(frame_.end() - 36, frame_.end());
    const Bytes next = FrameBytes(MessageType::kPing, 1, {});
    chunk.insert(chunk.end(), next.begin(), next.end());
    const auto frames = accumulator_.Append(chunk);
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].payload, Bytes(frame_.begin() + 32, frame_.end()));
    EXPECT_EQ(frames[1].header.type, MessageType::kPing);
    EXPECT_EQ(accumulator_.buffered_bytes(), 0u);
}

TEST(FrameAccumulator, ChunkOfSeveralFullSizeFramesYieldsThemAll) {
    const Bytes full = FrameBytes(MessageType::kVideoFrame, 0, Pattern(kVideoPayloadLimit, 4));
    const Bytes second = FrameBytes(MessageType::kVideoFrame, 1, Pattern(kVideoPayloadLimit, 5));
    const Bytes stream = Concat({full, second, FrameBytes(MessageType::kPing, 2, {})});
    FrameAccumulator accumulator;
    // Everything but the last 10 bytes, then the rest.
    const auto first_frames = accumulator.Append(std::span(stream).first(stream.size() - 10));
    ASSERT_EQ(first_frames.size(), 2u);
    EXPECT_EQ(first_frames[1].header.sequence, 1);
    EXPECT_EQ(first_frames[1].payload, Pattern(kVideoPayloadLimit, 5));
    // The ten bytes held back all belong to the PING, so 32 - 10 = 22 bytes of its header are
    // waiting. Both video frames have left the buffer by then.
    EXPECT_EQ(accumulator.buffered_bytes(), 22u);
    const auto last = accumulator.Append(std::span(stream).last(10));
    ASSERT_EQ(last.size(), 1u);
    EXPECT_EQ(last[0].header.type, MessageType::kPing);
}

}  // namespace
}  // namespace nimbrel::protocol
