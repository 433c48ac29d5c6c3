// The program without a window system: the render mode draws its images,
// anything else ends with the graphics message in the user's language.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "../receiver/receiver_process.h"
#include "app_process.h"
#include "ui/ui_strings.h"
#include "window_fixture.h"

namespace nimbrel::window_testing {
namespace {

// Gives each test its own data folder and an environment that names no display. The variables are
// changed in the test process itself, since AppProcess copies that environment at the moment it
// starts the program; a change made after Run has begun would not reach it.
class NoDisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        work_dir_ = receiver::testing::MakeTempDir();
        setenv("XDG_DATA_HOME", (work_dir_ + "/data").c_str(), 1);
        // Made up front because an ofstream does not create missing folders.
        std::filesystem::create_directories(work_dir_ + "/data/Quillora");
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
    }
    void TearDown() override {
        // The error_code overload keeps a failed removal from throwing out of TearDown.
        std::error_code ignored;
        std::filesystem::remove_all(work_dir_, ignored);
    }

    // Runs quillora to its end; its exit status, or -1.
    int Run(const std::vector<std::string>& args, std::string* output) {
        AppProcess app(args, work_dir_ + "/quillora.log");
        const std::optional<int> status = app.Wait(kLongWait);
        *output = app.Output();
        // Exit statuses are never negative, so -1 can only mean a time-out; the destructor of app
        // then kills the program before Run returns.
        return status.value_or(-1);
    }

    std::string work_dir_;
};

TEST_F(NoDisplayTest, WindowNeedsADisplayAndSaysSoInTheChosenLanguage) {
    const struct {
        int language;
        UiLanguage expected;
    } cases[] = {{kChinese, UiLanguage::kChinese}, {kEnglish, UiLanguage::kEnglish}};
    for (const auto& test : cases) {
        // The temporary stream closes at the end of this statement, so the file is fully written
        // before Run starts the program. For English the line reads 1 1 1 1 0 2.
        std::ofstream(work_dir_ + "/data/Quillora/legacy-preferences.txt", std::ios::binary)
            << "1 1 1 1 0 " << test.language << "\r\n";
        std::string output;
        EXPECT_EQ(Run({}, &output), 1) << output;
        EXPECT_NE(output.find(std::string(UiString(109, test.expected))), std::string::npos)
            << "language " << test.language << ": " << output;
    }
}

// PNG width and height from the IHDR chunk; 0 × 0 when it is not a PNG.
std::pair<int, int> PngSize(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    // A PNG starts with an 8-byte signature, then the chunk's 4-byte length and 4-byte type, so
    // the width is at offset 16 and the height at 20. A shorter file fails the read.
    unsigned char header[24] = {};
    if (!in.read(reinterpret_cast<char*>(header), sizeof header) || header[1] != 'P') {
        return {0, 0};
    }
    const auto word = [&](int at) {
        // PNG numbers are big-endian: the bytes 00 00 08 98 give 8 * 256 + 152 = 2200. With signed
        // chars, 0x98 would turn negative and spoil the result.
        return (header[at] << 24) | (header[at + 1] << 16) | (header[at + 2] << 8) | header[at + 3];
    };
    return {word(16), word(20)};
}

TEST_F(NoDisplayTest, RenderModeDrawsThePagesAtTheAskedScale) {
    const std::string folder = work_dir_ + "/images";
    std::string output;
    ASSERT_EQ(Run({"--render-ui", folder, "--scale", "2"}, &output), 0) << output;
    std::size_t images = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        ++images;
        // Scale 2 doubles a page of 1100 by 760.
        EXPECT_EQ(PngSize(entry.path()), std::make_pair(2200, 1520)) << entry.path();
    }
    // Without this count an empty folder would pass, as the loop would check nothing.
    EXPECT_EQ(images, 12u);
}

}  // namespace
}  // namespace nimbrel::window_testing
