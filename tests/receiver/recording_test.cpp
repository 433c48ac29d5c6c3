// The recording before its header: what is held waits in bounded memory, and
// what a sender held is not left behind for the next one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "../support/h264_stream.h"
#include "mkv_recorder.h"
#include "recording_sink.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace nimbrel::receiver {
namespace {

struct VideoTrackSummary {
    int width = 0;
    int height = 0;
    int packets = 0;
};

// Width and height are taken straight after opening, so they are what the demuxer finds in the
// track header, while the packet count comes from reading the file to its end. A file that cannot
// be opened fails the test and gives zeros. Without a video stream video_index stays -1 and no
// packet is counted; with several, the last one counts.
VideoTrackSummary ReadVideoTrack(const std::string& path) {
    AVFormatContext* input = nullptr;
    if (avformat_open_input(&input, path.c_str(), nullptr, nullptr) != 0) {
        ADD_FAILURE() << "cannot open " << path;
        return {};
    }
    VideoTrackSummary summary;
    int video_index = -1;
    for (unsigned i = 0; i < input->nb_streams; ++i) {
        if (input->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_VIDEO) {
            video_index = static_cast<int>(i);
            summary.width = input->streams[i]->codecpar->width;
            summary.height = input->streams[i]->codecpar->height;
        }
    }
    AVPacket* packet = av_packet_alloc();
    while (av_read_frame(input, packet) == 0) {
        summary.packets += packet->stream_index == video_index ? 1 : 0;
        // The one packet is reused for every read, and each read gives it a new buffer reference
        // that has to be dropped first.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);
    avformat_close_input(&input);
    return summary;
}

std::string MakeTempDir() {
    std::string pattern = "/tmp/quillora-recording-test-XXXXXX";
    // mkdtemp replaces the X's in the string's own buffer, so the pattern returned below is the
    // name of the new directory.
    if (mkdtemp(pattern.data()) == nullptr) {
        ADD_FAILURE() << "mkdtemp failed";
    }
    return pattern;
}

class RecordingTest : public ::testing::Test {
  protected:
    ~RecordingTest() override { std::filesystem::remove_all(dir_); }

    // Members are initialised in the order they are declared, so dir_ has to stand before path_,
    // which is built from it.
    const std::string dir_ = MakeTempDir();
    const std::string path_ = dir_ + "/cast.mkv";
};

// A sender whose pts hardly moves (or that never sends audio) must not make
// the receiver hold its frames without end: at 64 MiB the header is written.
TEST_F(RecordingTest, HeldFramesAreBoundedInBytes) {
    const testing::H264Stream stream = testing::EncodeFlatStream(320, 180, 1, 1, 128);
    MkvRecorder recorder(path_);
    recorder.OnVideoConfig(320, 180, stream.config.sps, stream.config.pps);
    const std::vector<std::uint8_t> big(4 * 1024 * 1024, 0);
    recorder.OnVideoFrame(1'000'000, true, stream.packets.at(0).data);
    // Twenty frames of 4 MiB make 80 MiB, and the sixteenth alone brings the held bytes to 64 MiB.
    // Their pts climbs by just 20 ms in all and no audio is configured, which leaves the byte
    // limit as the reason to write.
    for (int i = 1; i <= 20; ++i) {
        recorder.OnVideoFrame(1'000'000 + i * 1000, false, big);
    }
    // Checked while the recorder is still open, so packets written on closing cannot satisfy it.
    EXPECT_GT(recorder.packets_written(), 0u);
}

// The two senders differ in picture size, so the finished track shows whose configuration it was
// given. The first one's frames cover only a few hundredths of a second, too little for the header
// to be due before it leaves.
TEST_F(RecordingTest, ASenderThatLeftBeforeTheHeaderLeavesNothingBehind) {
    const testing::H264Stream first = testing::EncodeFlatStream(320, 180, 3, 30, 64);
    const testing::H264Stream second = testing::EncodeFlatStream(640, 360, 40, 30, 200);
    {
        RecordingSink sink(path_);
        ASSERT_TRUE(sink.VideoConfig(1, 320, 180, first.config.sps, first.config.pps));
        for (std::size_t i = 0; i < first.packets.size(); ++i) {
            sink.VideoFrame(1, 1'000'000 + static_cast<std::int64_t>(i) * 33'333,
                            first.packets[i].key_frame, first.packets[i].data);
        }
        sink.Release(1);
        // The next sender casts well over a second without audio.
        ASSERT_TRUE(sink.VideoConfig(2, 640, 360, second.config.sps, second.config.pps));
        for (std::size_t i = 0; i < second.packets.size(); ++i) {
            sink.VideoFrame(2, 5'000'000 + static_cast<std::int64_t>(i) * 33'333,
                            second.packets[i].key_frame, second.packets[i].data);
        }
        // Finish and the end of the scope come before the file is read back, so the reader sees a
        // completed recording.
        sink.Finish();
    }
    const VideoTrackSummary track = ReadVideoTrack(path_);
    EXPECT_EQ(track.width, 640);
    EXPECT_EQ(track.height, 360);
    // An exact count catches both errors: frames left over from the first sender would raise it,
    // and frames of the second lost while held would lower it.
    EXPECT_EQ(track.packets, static_cast<int>(second.packets.size()));
}

}  // namespace
}  // namespace nimbrel::receiver
