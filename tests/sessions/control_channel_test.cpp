// Frames written from several threads at once, as the sessions do (a content
// chunk on the user's thread, PONG on the receiving thread, PING on the
// keep-alive thread): a receiver that checks the sequence numbers sees them
// rise by one, frame after frame, and the time stamps never go back.
#include "net/control_channel.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "protocol/frame_accumulator.h"
#include "protocol/message_type.h"

namespace nimbrel {
namespace {

// Keeps every byte written; each write gives the other threads a chance to
// run in between.
class RecordingTransport final : public StreamTransport {
  public:
    explicit RecordingTransport(std::shared_ptr<std::vector<std::uint8_t>> wire)
        : wire_(std::move(wire)) {}
    void Send(std::span<const std::uint8_t> data) override {
        std::this_thread::yield();
        std::lock_guard lock(mutex_);
        wire_->insert(wire_->end(), data.begin(), data.end());
    }
    std::int32_t Receive(std::span<std::uint8_t>) override { return 0; }
    void SetReceiveTimeout(std::int32_t) override {}
    void SetSendTimeout(std::int32_t) override {}
    void Close() override {}
    bool IsSecure() const override { return true; }
    std::string PeerFingerprint() const override { return {}; }

  private:
    std::mutex mutex_;
    std::shared_ptr<std::vector<std::uint8_t>> wire_;
};

TEST(ControlChannelTest, FramesFromSeveralThreadsKeepTheirOrderOnTheWire) {
    auto wire = std::make_shared<std::vector<std::uint8_t>>();
    ControlChannel channel(std::make_unique<RecordingTransport>(wire), 10'000);
    constexpr int kThreads = 4;
    constexpr int kFramesEach = 500;
    const std::vector<std::uint8_t> chunk(64, 0x5a);
    const protocol::MessageType types[kThreads] = {
        protocol::MessageType::kContentChunk, protocol::MessageType::kPing,
        protocol::MessageType::kPong, protocol::MessageType::kContentChunk};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, type = types[t]] {
            for (int i = 0; i < kFramesEach; ++i) {
                channel.SendFrame(type, 0, 0,
                                  type == protocol::MessageType::kContentChunk
                                      ? std::span<const std::uint8_t>(chunk)
                                      : std::span<const std::uint8_t>());
            }
        });
    }
    for (std::thread& sender : senders) {
        sender.join();
    }

    protocol::FrameAccumulator accumulator;
    const std::vector<protocol::Frame> frames = accumulator.Append(*wire);
    ASSERT_EQ(frames.size(), static_cast<std::size_t>(kThreads * kFramesEach));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        ASSERT_EQ(frames[i].header.sequence, static_cast<std::int32_t>(i));
        if (i > 0) {
            ASSERT_GE(frames[i].header.pts_us, frames[i - 1].header.pts_us) << "frame " << i;
        }
    }
}

}  // namespace
}  // namespace nimbrel
