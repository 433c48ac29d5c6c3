// A receiver that shows what it receives, on an X server of its own: the cast
// appears in its window and its sound in its speakers, a photo fills the
// window, a document goes to the desktop's application, a click on the
// window reaches the sender's desktop over TLS only, and a cast whose sender
// vanishes stays on the screen for a while.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <thread>

#include "../platform/x_test_screen.h"
#include "../support/thread_sanitizer.h"
#include "base/monotonic_clock.h"
#include "blinker.h"
#include "e2e_fixture.h"
#include "x_pointer.h"

namespace nimbrel::e2e {
namespace {

using namespace std::chrono_literals;

constexpr ScreenRect kStill{0, 0, 640, 400};
constexpr ScreenRect kStrip{0, 400, 640, 80};
// The idle screen's background (the desktop program's palette).
constexpr std::uint32_t kIdleBackground = 0xF3F6FB;

// The receiver's X server, reached by name while the test's own DISPLAY stays
// the sender's.
class ReceiverScreen {
  public:
    ReceiverScreen(int width, int height) : width_(width), height_(height) {
        const std::string sender_display = std::getenv("DISPLAY");
        server_ = std::make_unique<testing::XvfbServer>(width, height);  // sets DISPLAY
        setenv("DISPLAY", sender_display.c_str(), 1);
        if (server_->running()) {
            display_ = XOpenDisplay(server_->display().c_str());
        }
    }
    ~ReceiverScreen() {
        if (display_ != nullptr) {
            XCloseDisplay(display_);
        }
    }

    bool running() const { return display_ != nullptr; }
    std::string Env() const { return "DISPLAY=" + server_->display(); }

    // BGRX rows of the whole screen.
    std::vector<std::uint8_t> Grab() {
        XImage* image =
            XGetImage(display_, DefaultRootWindow(display_), 0, 0, static_cast<unsigned>(width_),
                      static_cast<unsigned>(height_), AllPlanes, ZPixmap);
        std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width_) * height_ * 4);
        if (image == nullptr) {
            return {};
        }
        for (int y = 0; y < height_; ++y) {
            for (int x = 0; x < width_; ++x) {
                const unsigned long pixel = XGetPixel(image, x, y);
                std::uint8_t* out = &pixels[(static_cast<std::size_t>(y) * width_ + x) * 4];
                out[0] = pixel & 0xFF;
                out[1] = (pixel >> 8) & 0xFF;
                out[2] = (pixel >> 16) & 0xFF;
            }
        }
        XDestroyImage(image);
        return pixels;
    }

    std::uint32_t Pixel(const std::vector<std::uint8_t>& screen, int x, int y) const {
        const std::uint8_t* p = &screen[(static_cast<std::size_t>(y) * width_ + x) * 4];
        return (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
    }

    // Waits until the screen passes `check`, grabbing it again and again.
    bool WaitFor(const std::function<bool(const std::vector<std::uint8_t>&)>& check,
                 std::chrono::milliseconds timeout = kLongWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        do {
            if (check(Grab())) {
                return true;
            }
            std::this_thread::sleep_for(50ms);
        } while (std::chrono::steady_clock::now() < deadline);
        return false;
    }

    bool ShowsIdleScreen() {
        return WaitFor([this](const std::vector<std::uint8_t>& screen) {
            return Pixel(screen, 4, 4) == kIdleBackground &&
                   Pixel(screen, width_ - 4, height_ - 4) == kIdleBackground;
        });
    }

    void Click(int x, int y) {
        XTestFakeMotionEvent(display_, 0, x, y, CurrentTime);
        XTestFakeButtonEvent(display_, 1, True, CurrentTime);
        XTestFakeButtonEvent(display_, 1, False, CurrentTime);
        XSync(display_, False);
    }

  private:
    int width_;
    int height_;
    std::unique_ptr<testing::XvfbServer> server_;
    Display* display_ = nullptr;
};

// PSNR in dB of the still area of two BGRX screens of 640 columns.
double StillAreaPsnr(const std::vector<std::uint8_t>& shown,
                     const std::vector<std::uint8_t>& sent) {
    double squared_error = 0;
    std::size_t samples = 0;
    for (int row = kStill.top; row < kStill.top + kStill.height; ++row) {
        for (int column = 0; column < kStill.width; ++column) {
            const std::size_t at = (static_cast<std::size_t>(row) * 640 + column) * 4;
            for (int channel = 0; channel < 3; ++channel) {
                const double error = static_cast<double>(shown[at + channel]) - sent[at + channel];
                squared_error += error * error;
                ++samples;
            }
        }
    }
    const double mse = squared_error / static_cast<double>(samples);
    return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

struct Heard {
    double loud_seconds = 0;  // in 10 ms windows louder than -20 dBFS RMS
    double frequency_hz = 0;  // from the median period inside loud windows
};

Heard Listen(const std::vector<float>& samples, int rate_hz) {
    constexpr std::size_t kWindow = 480;
    std::vector<bool> loud(samples.size(), false);
    Heard heard;
    for (std::size_t start = 0; start + kWindow <= samples.size(); start += kWindow) {
        double energy = 0;
        for (std::size_t i = start; i < start + kWindow; ++i) {
            energy += double{samples[i]} * samples[i];
        }
        if (std::sqrt(energy / kWindow) > 0.1) {
            std::fill(loud.begin() + static_cast<std::ptrdiff_t>(start),
                      loud.begin() + static_cast<std::ptrdiff_t>(start + kWindow), true);
            heard.loud_seconds += static_cast<double>(kWindow) / rate_hz;
        }
    }
    std::vector<double> periods;
    double last_crossing = -1;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        if (!loud[i] || !loud[i - 1]) {
            last_crossing = -1;
        } else if (samples[i - 1] < 0 && samples[i] >= 0) {
            const double crossing =
                static_cast<double>(i - 1) + samples[i - 1] / (samples[i - 1] - samples[i]);
            if (last_crossing >= 0) {
                periods.push_back(crossing - last_crossing);
            }
            last_crossing = crossing;
        }
    }
    if (!periods.empty()) {
        std::nth_element(periods.begin(), periods.begin() + periods.size() / 2, periods.end());
        heard.frequency_hz = rate_hz / periods[periods.size() / 2];
    }
    return heard;
}

class ShowTest : public EndToEndTest {
  protected:
    void SetUp() override {
        if (testing::UnderThreadSanitizer()) {
            GTEST_SKIP() << "ThreadSanitizer cannot see GLib's hand-overs into the window's loop";
        }
        EndToEndTest::SetUp();
        if (IsSkipped()) {
            return;
        }
        screen_ = std::make_unique<ReceiverScreen>(kScreenWidth, kScreenHeight);
        if (!screen_->running()) {
            GTEST_SKIP() << "the receiver's Xvfb could not be started";
        }
    }

    // A receiver with its window over the whole of its own X server, playing
    // its sound on the second null sink.
    std::unique_ptr<ReceiverProcess> StartShowingReceiver(const std::string& address,
                                                          std::vector<std::string> extra_args = {},
                                                          std::vector<std::string> extra_env = {}) {
        extra_args.insert(extra_args.begin(), {"--show", "--fullscreen"});
        // Fontconfig's caches look leaked at exit to a sanitized receiver.
        const char* leak_options = std::getenv("LSAN_OPTIONS");
        extra_env.push_back(std::string("LSAN_OPTIONS=") +
                            (leak_options != nullptr ? std::string(leak_options) + ":" : "") +
                            "suppressions=" + QUILLORA_LSAN_SUPPRESSIONS);
        extra_env.insert(extra_env.end(),
                         {screen_->Env(), "PULSE_SINK=sinkB", "GDK_BACKEND=x11",
                          "GSK_RENDERER=cairo", "GTK_A11Y=none", "NO_AT_BRIDGE=1"});
        return StartReceiver(address, extra_args, extra_env);
    }

    std::unique_ptr<ReceiverScreen> screen_;
};

TEST_F(ShowTest, CastIsShownHeardAndRecordedThenTheIdleScreenComesBack) {
    testing::XTestScreen sender_screen;
    sender_screen.ShowPattern(kStill);
    const Blinker blinker(kStrip);
    sender_screen.WarpPointer(600, 440);
    const std::vector<std::uint8_t> still = sender_screen.Grab(ScreenRect{0, 0, 640, 480});
    ASSERT_EQ(still.size(), 640u * 480 * 4);

    const std::string recording = work_dir() + "/shown.mkv";
    auto receiver = StartShowingReceiver("127.0.14.1", {"--record", recording});
    ASSERT_TRUE(screen_->ShowsIdleScreen());

    CastProcess cast({"cast", "127.0.14.1"});
    ASSERT_TRUE(cast.WaitForLine("status Casting: Casting to", kLongWait)) << cast.Output();
    double best_psnr = 0;
    EXPECT_TRUE(screen_->WaitFor([&](const std::vector<std::uint8_t>& shown) {
        best_psnr = std::max(best_psnr, StillAreaPsnr(shown, still));
        return best_psnr >= 30.0;
    })) << "best PSNR "
        << best_psnr << " dB";

    // A tone played on the sender's speakers comes out of the receiver's.
    const std::string tone = work_dir() + "/tone.wav";
    testing::WriteSineWav(tone, 1000.0, 0.5, 48000, 3.0);
    auto recorded = std::async(std::launch::async, [] {
        return ShellOutput(
            "timeout -s INT 6 parec -d sinkB.monitor --raw --format=float32le --channels=1 "
            "--rate=48000 --latency-msec=100");
    });
    EXPECT_EQ(pulse().RunClient("paplay", {"--latency-msec=1000", tone}), 0);
    const std::string pcm = recorded.get();
    std::vector<float> samples(pcm.size() / sizeof(float));
    std::memcpy(samples.data(), pcm.data(), samples.size() * sizeof(float));
    // The player keeps at most about 60 ms of sound, so a loaded machine that
    // starves it now and then leaves gaps: half a second of tone in all, and
    // its frequency from the typical period between rising crossings.
    const Heard heard = Listen(samples, 48000);
    EXPECT_GE(heard.loud_seconds, 0.5) << "not enough of the tone reached the sink";
    EXPECT_NEAR(heard.frequency_hz, 1000.0, 10.0);

    cast.Signal(SIGINT);
    EXPECT_EQ(cast.Wait(kLongWait), 0) << cast.Output();
    EXPECT_TRUE(screen_->ShowsIdleScreen());
    EXPECT_EQ(receiver->EventsNamed("violation"), std::vector<std::string>{});
    // Showing leaves the recording as it was.
    ASSERT_EQ(receiver->Stop(), 0);
    const std::string streams = ShellOutput(
        "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + recording + "'");
    EXPECT_NE(streams.find("h264"), std::string::npos) << streams;
    EXPECT_NE(streams.find("aac"), std::string::npos) << streams;
}

TEST_F(ShowTest, ClickOnTheWindowMovesTheSendersPointerOnlyOverTls) {
    struct Case {
        const char* name;
        const char* host;
        std::vector<std::string> receiver_args;
        bool moves;
    };
    const Case cases[] = {
        {"TLS", "127.0.14.2", {}, true},
        {"plaintext", "127.0.14.3", {"--no-tls"}, false},
    };
    testing::XTestScreen sender_screen;
    sender_screen.ShowPattern(kStill);
    const Blinker blinker(kStrip);
    Display* sender = XOpenDisplay(nullptr);
    ASSERT_NE(sender, nullptr);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sender_screen.WarpPointer(600, 440);
        auto receiver = StartShowingReceiver(c.host, c.receiver_args);
        ASSERT_TRUE(screen_->ShowsIdleScreen());
        CastProcess cast({"cast", c.host, "--no-audio"});
        ASSERT_TRUE(cast.WaitForLine("status Casting: Casting to", kLongWait)) << cast.Output();
        // The cast is on the receiver's screen: its top-left corner is the
        // pattern's, no longer the idle background.
        ASSERT_TRUE(screen_->WaitFor([this](const std::vector<std::uint8_t>& shown) {
            return screen_->Pixel(shown, 4, 4) != kIdleBackground;
        }));

        // A quarter across, three quarters down, on a window that fills a
        // screen of the sender's size.
        screen_->Click(160, 360);
        const auto deadline = std::chrono::steady_clock::now() + (c.moves ? kLongWait : 1500ms);
        std::pair<int, int> pointer = PointerPosition(sender);
        while (std::chrono::steady_clock::now() < deadline &&
               (std::abs(pointer.first - 160) > 2 || std::abs(pointer.second - 360) > 2)) {
            std::this_thread::sleep_for(20ms);
            pointer = PointerPosition(sender);
        }
        if (c.moves) {
            EXPECT_NEAR(pointer.first, 160, 2);
            EXPECT_NEAR(pointer.second, 360, 2);
        } else {
            EXPECT_EQ(pointer, (std::pair{600, 440}));
        }
        cast.Signal(SIGINT);
        EXPECT_EQ(cast.Wait(kLongWait), 0) << cast.Output();
    }
    XCloseDisplay(sender);
}

TEST_F(ShowTest, PhotoFillsTheWindowUntilTheNextCast) {
    // Red on the left, blue on the right, of the receiver screen's shape.
    const std::string photo = work_dir() + "/slide.jpg";
    ShellOutput(
        "ffmpeg -v error -f lavfi -i 'color=c=red:s=320x480[a];color=c=blue:s=320x480[b];"
        "[a][b]hstack' -frames:v 1 -q:v 2 -y '" +
        photo + "'");
    auto receiver = StartShowingReceiver("127.0.14.4");
    ASSERT_TRUE(screen_->ShowsIdleScreen());
    std::string output;
    ASSERT_EQ(RunCast({"send-photo", "127.0.14.4", photo}, &output), 0) << output;

    auto is_red = [](std::uint32_t rgb) {
        return (rgb >> 16) > 200 && ((rgb >> 8) & 0xFF) < 60 && (rgb & 0xFF) < 60;
    };
    auto is_blue = [](std::uint32_t rgb) {
        return (rgb >> 16) < 60 && ((rgb >> 8) & 0xFF) < 60 && (rgb & 0xFF) > 200;
    };
    EXPECT_TRUE(screen_->WaitFor([&](const std::vector<std::uint8_t>& shown) {
        // Corner to corner: no black bars, no idle background.
        return is_red(screen_->Pixel(shown, 2, 2)) && is_red(screen_->Pixel(shown, 2, 477)) &&
               is_blue(screen_->Pixel(shown, 637, 2)) && is_blue(screen_->Pixel(shown, 637, 477));
    }));

    // The next cast takes the screen: the sender's black desktop.
    const Blinker blinker(kStrip);
    CastProcess cast({"cast", "127.0.14.4", "--no-audio"});
    ASSERT_TRUE(cast.WaitForLine("status Casting: Casting to", kLongWait)) << cast.Output();
    EXPECT_TRUE(screen_->WaitFor([this](const std::vector<std::uint8_t>& shown) {
        return screen_->Pixel(shown, 2, 2) == 0 && screen_->Pixel(shown, 637, 2) == 0;
    }));
    cast.Signal(SIGINT);
    EXPECT_EQ(cast.Wait(kLongWait), 0) << cast.Output();
}

TEST_F(ShowTest, LostCastStaysOnTheScreenForItsSenderToComeBack) {
    testing::XTestScreen sender_screen;
    sender_screen.ShowPattern(kStill);
    const Blinker blinker(kStrip);
    auto receiver = StartShowingReceiver("127.0.14.7");
    ASSERT_TRUE(screen_->ShowsIdleScreen());
    CastProcess cast({"cast", "127.0.14.7", "--no-audio"});
    ASSERT_TRUE(cast.WaitForLine("status Casting: Casting to", kLongWait)) << cast.Output();
    ASSERT_TRUE(screen_->WaitFor([this](const std::vector<std::uint8_t>& shown) {
        return screen_->Pixel(shown, 4, 4) != kIdleBackground;
    }));

    // Gone without a STOP, as when the network drops: the receiver notices at
    // once, but the idle screen comes back only when the hold is over.
    cast.Signal(SIGKILL);
    cast.Wait(kLongWait);
    ASSERT_TRUE(receiver->WaitForEvent("closed", "", kLongWait));
    const std::int64_t closed_us =
        std::stoll(receiver::testing::JsonField(receiver->EventsNamed("closed").back(), "t_us"));
    ASSERT_TRUE(screen_->ShowsIdleScreen());
    EXPECT_GE(MonotonicMicros() - closed_us, 4'000'000)
        << "the idle screen replaced the lost cast before its sender could come back";
    EXPECT_EQ(receiver->EventsNamed("violation"), std::vector<std::string>{});
}

TEST_F(ShowTest, DocumentGoesToTheDesktopsApplicationOrIsRefusedWithCodeThree) {
    // The receiver's desktop: only the applications of a private data folder,
    // with the system's MIME database to tell what a file is.
    const std::string desktop = work_dir() + "/desktop";
    std::filesystem::create_directories(desktop + "/share/applications");
    std::filesystem::create_directories(desktop + "/none/applications");
    std::filesystem::create_directory_symlink("/usr/share/mime", desktop + "/share/mime");
    std::filesystem::create_directory_symlink("/usr/share/mime", desktop + "/none/mime");
    const std::string opened = work_dir() + "/opened.txt";
    const std::string opener = desktop + "/opener.sh";
    std::ofstream(opener) << "#!/bin/sh\ncp \"$1\" '" << opened << ".part' && mv '" << opened
                          << ".part' '" << opened << "'\n";
    chmod(opener.c_str(), 0755);
    std::ofstream(desktop + "/share/applications/notes-viewer.desktop")
        << "[Desktop Entry]\nType=Application\nName=Notes viewer\nExec=" << opener
        << " %f\nMimeType=text/plain;\n";
    // GLib finds applications by type through the folder's index, as
    // update-desktop-database writes it.
    std::ofstream(desktop + "/share/applications/mimeinfo.cache")
        << "[MIME Cache]\ntext/plain=notes-viewer.desktop;\n";

    const std::string document = work_dir() + "/agenda.txt";
    std::ofstream(document) << "1. projector\n";
    struct Case {
        const char* name;
        const char* host;
        const char* data_dirs;
        const char* result;
    };
    const Case cases[] = {
        {"an application", "127.0.14.5", "/share",
         "content Done 100% (code 0): Document opened on Manual receiver"},
        {"no application", "127.0.14.6", "/none", "content Failed (code 3)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto receiver = StartShowingReceiver(
            c.host, {},
            {"XDG_DATA_DIRS=" + desktop + c.data_dirs, "XDG_DATA_HOME=" + desktop + "/home",
             "XDG_CONFIG_HOME=" + desktop + "/config"});
        std::string output;
        RunCast({"send-document", c.host, document}, &output);
        EXPECT_NE(output.find(c.result), std::string::npos) << output;
    }
    // The application was given the received file.
    const auto deadline = std::chrono::steady_clock::now() + kLongWait;
    while (!std::filesystem::exists(opened) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_EQ(ReadFileBytes(opened), "1. projector\n");
}

}  // namespace
}  // namespace nimbrel::e2e
