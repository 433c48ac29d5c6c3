// Photos and documents through quillora-cast to the receiver's inbox: a photo
// turned upright and shrunk, a document byte for byte, a receiver's refusal
// with its code.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "../support/thread_sanitizer.h"
#include "e2e_fixture.h"

namespace nimbrel::e2e {
namespace {

// An APP1 segment holding only EXIF orientation 6: the stored picture must be
// turned 90 degrees clockwise to stand upright.
const std::string kExifOrientation6(
    "\xFF\xE1\x00\x22"
    "Exif\x00\x00"
    "MM\x00\x2A\x00\x00\x00\x08"
    "\x00\x01"
    "\x01\x12\x00\x03\x00\x00\x00\x01\x00\x06\x00\x00"
    "\x00\x00\x00\x00",
    36);

// A 4000 x 3000 JPEG, red on the left half and blue on the right, marked with
// orientation 6: upright it is 3000 x 4000, red on top.
std::string WriteSidewaysPhoto(const std::string& dir) {
    const std::string plain = dir + "/plain.jpg";
    ShellOutput(
        "ffmpeg -v error -f lavfi -i 'color=c=red:s=2000x3000[a];color=c=blue:s=2000x3000[b];"
        "[a][b]hstack' -frames:v 1 -q:v 3 -y '" +
        plain + "'");
    std::string jpeg = ReadFileBytes(plain);
    if (jpeg.size() < 2) {
        return {};
    }
    jpeg.insert(2, kExifOrientation6);
    const std::string path = dir + "/holiday.jpg";
    std::ofstream(path, std::ios::binary) << jpeg;
    return path;
}

std::vector<std::string> InboxFiles(const std::string& inbox) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(inbox)) {
        names.push_back(entry.path().filename().string());
    }
    return names;
}

TEST_F(EndToEndTest, PhotoArrivesUprightAndShrunk) {
    if (testing::UnderThreadSanitizer()) {
        // The sender under test is sanitized too, and ThreadSanitizer cannot see
        // the locks inside libvips' glib worker threads.
        GTEST_SKIP() << "libvips' pipelines are not visible to ThreadSanitizer";
    }
    auto receiver = StartReceiver("127.0.11.6");

    const std::string photo = WriteSidewaysPhoto(work_dir());
    ASSERT_FALSE(photo.empty());
    std::string output;
    ASSERT_EQ(RunCast({"send-photo", "127.0.11.6", photo}, &output), 0) << output;
    EXPECT_NE(output.find("content Done 100% (code 0): Photo is showing on Manual receiver"),
              std::string::npos)
        << output;
    ASSERT_EQ(InboxFiles(receiver->inbox_dir()), std::vector<std::string>{"holiday.jpg"});
    const std::string received = receiver->inbox_dir() + "/holiday.jpg";
    EXPECT_EQ(ShellOutput("ffprobe -v error -show_entries stream=codec_name,width,height "
                          "-of default=nw=1 '" +
                          received + "'"),
              "codec_name=mjpeg\nwidth=1440\nheight=1920\n");
    // Squeezed to one pixel per half: the top red, the bottom blue.
    const std::string halves = ShellOutput("ffmpeg -v error -i '" + received +
                                           "' -vf scale=1:2 -f rawvideo -pix_fmt rgb24 -");
    ASSERT_EQ(halves.size(), 6u);
    EXPECT_GT(static_cast<std::uint8_t>(halves[0]), 200);  // top: red
    EXPECT_LT(static_cast<std::uint8_t>(halves[2]), 60);
    EXPECT_LT(static_cast<std::uint8_t>(halves[3]), 60);  // bottom: blue
    EXPECT_GT(static_cast<std::uint8_t>(halves[5]), 200);
    EXPECT_TRUE(receiver->EventsNamed("violation").empty());
}

TEST_F(EndToEndTest, DocumentArrivesByteForByte) {
    auto receiver = StartReceiver("127.0.11.10");
    // 3.5 MiB of noise, so that nothing could compress or guess it.
    std::string document(3 * 1024 * 1024 + 512 * 1024, '\0');
    std::mt19937 random(7);
    for (char& byte : document) {
        byte = static_cast<char>(random());
    }
    const std::string document_path = work_dir() + "/minutes.pdf";
    std::ofstream(document_path, std::ios::binary) << document;
    std::string output;
    ASSERT_EQ(RunCast({"send-document", "127.0.11.10", document_path}, &output), 0) << output;
    EXPECT_NE(output.find("content Done 100% (code 0): Document opened on Manual receiver"),
              std::string::npos)
        << output;
    EXPECT_TRUE(ReadFileBytes(receiver->inbox_dir() + "/minutes.pdf") == document);
    EXPECT_TRUE(receiver->EventsNamed("violation").empty());
}

TEST_F(EndToEndTest, ReceiverVerdictShowsInTheContentStatus) {
    auto receiver = StartReceiver("127.0.11.7", {"--offer-verdict", "3"});
    const std::string document_path = work_dir() + "/notes.txt";
    std::ofstream(document_path) << "agenda\n";
    std::string output;
    EXPECT_EQ(RunCast({"send-document", "127.0.11.7", document_path}, &output), 1);
    EXPECT_NE(output.find("content Failed (code 3): Receiver declined the content"),
              std::string::npos)
        << output;
    EXPECT_TRUE(InboxFiles(receiver->inbox_dir()).empty());
}

}  // namespace
}  // namespace nimbrel::e2e
