// The cast link of the real receiver: handshake, media, recording, keep-alive,
// strictness, reverse input, TLS identity.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "base/monotonic_clock.h"
#include "protocol/frame_header.h"
#include "protocol/media_config_messages.h"
#include "protocol/reverse_input.h"
#include "protocol/session_messages.h"
#include "receiver_process.h"
#include "test_link.h"
#include "test_media.h"

namespace nimbrel::receiver::testing {
namespace {

using protocol::MessageType;

// Returns what the command writes to standard output, gathered until it closes the pipe. Standard
// error is not captured unless the command line redirects it, and the exit status is dropped. A
// failed popen gives an empty string, the same as a command that printed nothing.
std::string RunCommand(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    char buffer[256];
    // fgets stops at a newline or after 255 characters, so a longer line arrives in pieces, which
    // the append joins again in order.
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) {
        output += buffer;
    }
    pclose(pipe);
    return output;
}

TEST(CastTest, HandshakeAnnouncesCapabilitiesAndAsksForAKeyFrame) {
    ReceiverProcess receiver("127.0.0.51", {});
    TestLink link = TestLink::Plain(receiver.address(), kTestCastPort);
    const std::vector<std::uint8_t> ack = link.Handshake(1);
    EXPECT_EQ(protocol::ReadHelloAckCapabilities(ack), 0x890u);
    // Next takes whatever frame follows the handshake, so the key frame request has to come before
    // anything else the receiver sends.
    auto request = link.Next();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->header.type, MessageType::kKeyframeRequest);
    ASSERT_TRUE(receiver.WaitForEvent("start", "\"mode\":\"cast\""));
    const auto hello = receiver.EventsNamed("hello");
    ASSERT_EQ(hello.size(), 1u);
    // JsonField hands the value back as text, so the number is compared in its decimal spelling:
    // 73743 is 0x1200F.
    EXPECT_EQ(JsonField(hello[0], "capabilities"), "73743");
    EXPECT_EQ(JsonField(hello[0], "device_id"), "windows7-testpc");
    EXPECT_TRUE(receiver.EventsNamed("violation").empty());
}

TEST(CastTest, ShortCastIsRecordedToMatroskaWithBothTracks) {
    const std::string record_dir = MakeTempDir();
    const std::string record_path = record_dir + "/cast.mkv";
    ReceiverProcess receiver("127.0.0.52", {"--record", record_path, "--decode"});
    const H264Clip video = MakeH264Clip(30);
    const AacClip audio = MakeAacClip(50);
    ASSERT_GE(video.frames.size(), 20u);
    // The two bytes are an AAC AudioSpecificConfig: 00010 for AAC-LC, 0011 for 48 kHz, 0010 for
    // two channels, then three zero bits. They have to agree with the 48'000 and 2 passed to
    // BuildAudioConfig below.
    ASSERT_EQ(audio.decoder_config, (std::vector<std::uint8_t>{0x11, 0x90}));

    TestLink link = TestLink::Plain(receiver.address(), kTestCastPort);
    link.Handshake(1);
    // Both configurations go out before any frame of their track; a picture without one is a
    // violation, as the fault table further down shows.
    link.Send(MessageType::kVideoConfig,
              protocol::BuildVideoConfig(video.width, video.height, 0, video.sps, video.pps),
              protocol::kFlagConfig);
    link.Send(MessageType::kAudioConfig,
              protocol::BuildAudioConfig(48'000, 2, audio.decoder_config), protocol::kFlagConfig);
    // One second of media at 30 fps and 46.875 AAC frames per second, interleaved.
    const std::int64_t start_us = MonotonicMicros();
    std::size_t audio_index = 0;
    for (std::size_t i = 0; i < video.frames.size(); ++i) {
        const std::int64_t video_pts = start_us + static_cast<std::int64_t>(i) * 33'333;
        // Sends the audio due up to this picture, so timestamps never step back across the two
        // tracks. Picture 0 takes audio frame 0, picture 1 at 33'333 takes the one at 21'333,
        // picture 2 at 66'666 takes those at 42'666 and 63'999. Audio later than the last picture
        // is not sent: with 30 pictures the last is at 966'657, so frame 45 at 959'985 goes and
        // frame 46 at 981'318 does not.
        while (audio_index < audio.frames.size() &&
               start_us + static_cast<std::int64_t>(audio_index) * 21'333 <= video_pts) {
            link.Send(MessageType::kAudioFrame, audio.frames[audio_index], 0, 0,
                      start_us + static_cast<std::int64_t>(audio_index) * 21'333);
            ++audio_index;
        }
        link.Send(MessageType::kVideoFrame, video.frames[i].bytes,
                  video.frames[i].key_frame ? protocol::kFlagKeyFrame : 0, 0, video_pts);
    }
    link.Send(MessageType::kStop);
    // The session's end is awaited before the process is stopped, so the stop does not race with
    // media still on its way into the recording.
    ASSERT_TRUE(receiver.WaitForEvent("closed"));
    EXPECT_EQ(receiver.Stop(), 0);

    // The text after << is evaluated just when the check fails, so the [0] is not reached while
    // the list is empty.
    EXPECT_TRUE(receiver.EventsNamed("violation").empty()) << receiver.EventsNamed("violation")[0];
    EXPECT_EQ(receiver.EventsNamed("audio_config").size(), 1u);
    // The event carries the two configuration bytes 0x11 0x90 as hex text.
    EXPECT_EQ(JsonField(receiver.EventsNamed("audio_config")[0], "config"), "1190");
    // Each picture names the frame it came from, when that frame arrived and when its
    // picture was ready, its size and a luma inside the video range.
    const auto decoded_events = receiver.EventsNamed("decoded");
    // Up to two frames may go without a picture here, whereas the recording below must hold the
    // full number of packets.
    EXPECT_GE(decoded_events.size(), video.frames.size() - 2);
    std::int64_t previous_pts = 0;
    for (const std::string& event : decoded_events) {
        SCOPED_TRACE(event);
        const std::int64_t pts = std::stoll(JsonField(event, "pts"));
        // A remainder of 0 shows that the sender's timestamp came through the decoder unchanged.
        // The strict comparison below also rules out a picture reported twice or out of order.
        EXPECT_EQ((pts - start_us) % 33'333, 0);
        EXPECT_GT(pts, previous_pts);
        previous_pts = pts;
        EXPECT_LE(std::stoll(JsonField(event, "arrival_us")),
                  std::stoll(JsonField(event, "decoded_us")));
        EXPECT_EQ(JsonField(event, "width"), "640");
        EXPECT_EQ(JsonField(event, "height"), "360");
        const double luma = std::stod(JsonField(event, "mean_luma"));
        EXPECT_GE(luma, 16.0);
        EXPECT_LE(luma, 235.0);
    }

    // -count_packets makes ffprobe read the whole file to fill nb_read_packets, and p=0 drops the
    // section name, so a clip of 30 frames gives a line with h264,640,360,30.
    const std::string streams = RunCommand(
        "ffprobe -v error -show_entries stream=codec_name,width,height,nb_read_packets "
        "-count_packets -of csv=p=0 '" +
        record_path + "'");
    EXPECT_NE(streams.find("h264,640,360," + std::to_string(video.frames.size())),
              std::string::npos)
        << streams;
    EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
    // The null output decodes the file and throws the result away. With -v error and 2>&1 just
    // error messages reach the pipe, so an empty string means that the recording decoded without
    // complaint.
    const std::string decoded =
        RunCommand("ffmpeg -v error -i '" + record_path + "' -f null - 2>&1");
    EXPECT_EQ(decoded, "");
    std::filesystem::remove_all(record_dir);
}

TEST(CastTest, KeepAliveRunsBothWays) {
    ReceiverProcess receiver("127.0.0.53", {"--ping-interval", "0.2"});
    TestLink link = TestLink::Plain(receiver.address(), kTestCastPort);
    link.Handshake(1);
    // First direction: the receiver pings by itself, and the answer sent here is what its pong
    // event reports. The ping sent after it tests the other direction.
    auto ping = link.NextOf(MessageType::kPing, 2000);
    ASSERT_TRUE(ping);
    link.Send(MessageType::kPong, {}, 0, 0, MonotonicMicros());
    link.Send(MessageType::kPing, {}, 0, 0, MonotonicMicros());
    // The receiver goes on pinging at its short interval, so the wait is for a frame of this type
    // and not simply for the next one.
    EXPECT_TRUE(link.NextOf(MessageType::kPong, 2000));
    EXPECT_TRUE(receiver.WaitForEvent("pong"));
    EXPECT_TRUE(receiver.EventsNamed("violation").empty());
}

// One fault and the text its violation event must contain. The send member is a plain function
// pointer, so the lambdas in the table cannot capture; they work from the link and from Clip().
struct ViolationCase {
    const char* name;
    const char* expected_text;
    void (*send)(TestLink& link);
};

// Encoded once, on the first call, and then shared by the cases. They rely on frame 0 being a key
// frame and frame 1 not being one.
const H264Clip& Clip() {
    static const H264Clip clip = MakeH264Clip(3);
    return clip;
}

void SendConfig(TestLink& link) {
    link.Send(MessageType::kVideoConfig,
              protocol::BuildVideoConfig(Clip().width, Clip().height, 0, Clip().sps, Clip().pps),
              protocol::kFlagConfig);
}

// Each case gets a fresh link and keeps to the protocol up to the one step that is wrong, so the
// expected violation is not hidden behind an earlier one.
const ViolationCase kViolations[] = {
    {"first sequence not 0", "has sequence 5, expected 0",
     [](TestLink& link) {
         // The last argument replaces the sequence number, which has to start at 0 on a new link.
         link.Send(MessageType::kHello,
                   protocol::BuildHello(protocol::kCastCapabilities, 4, "windows7-pc", "pc"), 0, 0,
                   0, 5);
     }},
    {"video before config", "VIDEO_FRAME before any VIDEO_CONFIG",
     [](TestLink& link) {
         link.Handshake(1);
         link.Send(MessageType::kVideoFrame, Clip().frames[0].bytes, protocol::kFlagKeyFrame, 0,
                   1000);
     }},
    {"key flag on a P frame", "flagged as key frame holds no IDR slice",
     [](TestLink& link) {
         link.Handshake(1);
         SendConfig(link);
         // Frame 0 is a proper key frame and passes; the same flag on frame 1 is the fault.
         link.Send(MessageType::kVideoFrame, Clip().frames[0].bytes, protocol::kFlagKeyFrame, 0,
                   1000);
         link.Send(MessageType::kVideoFrame, Clip().frames[1].bytes, protocol::kFlagKeyFrame, 0,
                   2000);
     }},
    {"config pts", "VIDEO_CONFIG (10) has pts 99, expected 0",
     [](TestLink& link) {
         link.Handshake(1);
         link.Send(
             MessageType::kVideoConfig,
             protocol::BuildVideoConfig(Clip().width, Clip().height, 0, Clip().sps, Clip().pps),
             protocol::kFlagConfig, 0, 99);
     }},
    {"content on the cast port", "START asks for a content session on the cast port",
     [](TestLink& link) {
         link.Send(MessageType::kHello,
                   protocol::BuildHello(protocol::kCastCapabilities, 4, "windows7-pc", "pc"));
         // Takes the answer to HELLO off the link, so START is sent at its proper place in the
         // handshake and its mode is the one thing wrong.
         link.Next();
         link.Send(MessageType::kStart, protocol::BuildStart(protocol::SessionMode::kContent));
     }},
    {"wrong device id", "is not \\\"windows7-\\\" followed by the device name",
     [](TestLink& link) {
         // The expected text has backslashes before its quotes because it is matched against the
         // event's JSON, where quotes inside a string are escaped.
         link.Send(MessageType::kHello,
                   protocol::BuildHello(protocol::kCastCapabilities, 4, "linux-pc", "pc"));
     }},
};

TEST(CastTest, SenderFaultsAreReportedAsViolations) {
    ReceiverProcess receiver("127.0.0.54", {});
    // One receiver serves all the cases, so it must keep accepting links after a violation. The
    // expected texts differ from case to case, which keeps an earlier event from satisfying a
    // later wait.
    for (const ViolationCase& fault : kViolations) {
        SCOPED_TRACE(fault.name);
        TestLink link = TestLink::Plain(receiver.address(), kTestCastPort);
        fault.send(link);
        EXPECT_TRUE(receiver.WaitForEvent("violation", fault.expected_text));
        link.Close();
    }
}

TEST(CastTest, InputScriptIsPlayedAsReverseInput) {
    const std::string dir = MakeTempDir();
    {
        // The inner block closes the stream, and so flushes the script to disk, before the
        // receiver is started with it.
        std::ofstream script(dir + "/input.jsonl");
        script << "# a tap and a scroll\n"
               << "{\"at_ms\": 100, \"kind\": 1, \"x\": 32768, \"y\": 16384}\n"
               << "{\"at_ms\": 150, \"kind\": 3, \"x\": 32768, \"y\": 16384}\n"
               << "{\"at_ms\": 200, \"kind\": 6, \"x\": 10, \"y\": 20, \"wheel\": -2}\n";
    }
    ReceiverProcess receiver("127.0.0.55", {"--send-input", dir + "/input.jsonl"});
    TestLink link = TestLink::Plain(receiver.address(), kTestCastPort);
    link.Handshake(1);
    std::vector<std::vector<std::uint8_t>> payloads;
    for (int i = 0; i < 3; ++i) {
        auto frame = link.NextOf(MessageType::kReverseInput, 2000);
        ASSERT_TRUE(frame);
        payloads.push_back(frame->payload);
    }
    // The layout is the kind, a zero byte, then x, y and wheel as 16-bit big-endian numbers: 32768
    // is 0x80 0x00, 16384 is 0x40 0x00, and a wheel of -2 is 0xFF 0xFE in two's complement.
    EXPECT_EQ(payloads[0], (std::vector<std::uint8_t>{1, 0, 0x80, 0, 0x40, 0, 0, 0}));
    EXPECT_EQ(payloads[1], (std::vector<std::uint8_t>{3, 0, 0x80, 0, 0x40, 0, 0, 0}));
    EXPECT_EQ(payloads[2], (std::vector<std::uint8_t>{6, 0, 0, 10, 0, 20, 0xFF, 0xFE}));
    std::filesystem::remove_all(dir);
}

TEST(CastTest, TlsCastLinkPresentsTheStoredIdentity) {
    ReceiverProcess receiver("127.0.0.56", {});
    ASSERT_EQ(receiver.fingerprint().size(), 43u);
    struct stat key_stat {};
    ASSERT_EQ(stat((receiver.state_dir() + "/tls-key.pem").c_str(), &key_stat), 0);
    // The mask drops the file type bits from st_mode; what remains must let the owner alone read
    // and write the key.
    EXPECT_EQ(key_stat.st_mode & 0777, 0600u);
    // A second process on the same state directory must print the fingerprint already in use,
    // which shows that the identity is loaded from there and not made anew at each start.
    const std::string printed =
        RunCommand(std::string(QUILLORA_RECEIVER_BINARY) + " --print-fingerprint --state-dir " +
                   receiver.state_dir());
    EXPECT_EQ(printed, receiver.fingerprint() + "\n");

    TestLink link = TestLink::Tls(receiver.address(), kTestTlsCastPort, receiver.fingerprint());
    link.Handshake(1);
    EXPECT_TRUE(receiver.WaitForEvent("transport", "\"secure\":true"));
}

}  // namespace
}  // namespace nimbrel::receiver::testing
