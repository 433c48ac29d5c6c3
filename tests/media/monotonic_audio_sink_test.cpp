/*
 * Checks that MonotonicAudioSink hands packets on with audio timestamps repaired to keep rising
 * and video timestamps as they came. A recording sink behind it keeps the timestamps that arrive,
 * and each case compares them with the expected list.
 */
#include "media/monotonic_audio_sink.h"

#include <gtest/gtest.h>

#include <vector>

namespace nimbrel {
namespace {

class RecordingSink : public CaptureSink {
  public:
    bool OnVideoConfig(const VideoConfig&) override { return true; }
    // Differs from the video answer so that the forwarding test can tell a passed-on result from a
    // fixed true.
    bool OnAudioConfig(const AudioConfig&) override { return false; }
    bool OnPacket(MediaPacket packet) override {
        pts.push_back(packet.pts);
        return true;
    }
    std::vector<int64_t> pts;
};

MediaPacket Packet(MediaKind kind, int64_t pts) {
    return MediaPacket{kind, pts, false, {1, 2}};
}

struct Case {
    const char* name;
    std::vector<MediaPacket> in;
    std::vector<int64_t> out;
};

TEST(MonotonicAudioSink, RepairsAudioAndLeavesVideoAlone) {
    const MediaKind A = MediaKind::kAudio;
    const MediaKind V = MediaKind::kVideo;
    // A late audio packet gets the last forwarded audio time plus one: after 1000, a second 1000
    // becomes 1001 and 400 becomes 1002. A last time of 0 counts as none, so 0 may repeat.
    const std::vector<Case> cases = {
        {"equal and earlier audio",
         {Packet(A, 1000), Packet(A, 1000), Packet(A, 400)},
         {1000, 1001, 1002}},
        {"rising audio untouched", {Packet(A, 5), Packet(A, 9)}, {5, 9}},
        {"zero means no previous packet", {Packet(A, 0), Packet(A, 0)}, {0, 0}},
        {"video passes and keeps audio's last",
         {Packet(A, 50), Packet(V, 10), Packet(A, 20)},
         {50, 10, 51}},
    };
    for (const Case& c : cases) {
        RecordingSink inner;
        MonotonicAudioSink sink(&inner);
        for (const MediaPacket& p : c.in) {
            EXPECT_TRUE(sink.OnPacket(p));
        }
        EXPECT_EQ(inner.pts, c.out) << c.name;
    }
}

TEST(MonotonicAudioSink, ForwardsConfigurationResults) {
    RecordingSink inner;
    MonotonicAudioSink sink(&inner);
    EXPECT_TRUE(sink.OnVideoConfig(VideoConfig{}));
    EXPECT_FALSE(sink.OnAudioConfig(AudioConfig{}));
}

}  // namespace
}  // namespace nimbrel
