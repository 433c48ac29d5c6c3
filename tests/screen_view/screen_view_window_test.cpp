// The Control Receiver window itself, on an Xvfb of its own, against the real
// quillora-receiver streaming its screen (an Xvfb of its own showing coloured
// bars, or without one its moving test pattern): the picture shows, clicks,
// keys and typed text reach the receiver, a stream faster than painting does
// not pile up, and closing at any moment ends the session.
#include "ui/screen_view_window.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../platform/xvfb_server.h"
#include "media/codec/av_picture_decoder.h"
#include "platform/linux/linux_sender_backend.h"
#include "receiver/receiver_process.h"
#include "sender/sender_controller.h"
#include "support/thread_sanitizer.h"
#include "ui/app.h"
#include "ui/screen_view_mapping.h"

// Xlib's macros (None, Bool, ...) after every other header.
// clang-format off
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>
#include <gdk/x11/gdkx.h>
// clang-format on

namespace nimbrel {
namespace {

using receiver::testing::JsonField;
using receiver::testing::ReceiverProcess;

// Sanitized builds run several times slower; every wait allows for that.
constexpr std::chrono::seconds kLongWait{30};

// The receiver's test pattern: eight vertical bars, luma 16 + 27 i from the
// left, U 96 and V 160, with a 32-pixel white bar moving across. Its own
// screen, when it has one, shows eight bars of kScreenBars; both are 16:9.
constexpr int kReceiverWidth = 640;
constexpr int kReceiverHeight = 360;
constexpr int kBarCount = 8;
constexpr std::array<std::uint32_t, kBarCount> kScreenBars = {
    0xB03A2E, 0x2E8B57, 0x3455A4, 0xD8D8D8, 0x303030, 0xC8A032, 0x7A4A9A, 0x4AA8B0};

struct Rgb8 {
    int r = 0;
    int g = 0;
    int b = 0;
};

Rgb8 FromHex(std::uint32_t rgb) {
    return {static_cast<int>((rgb >> 16) & 0xFF), static_cast<int>((rgb >> 8) & 0xFF),
            static_cast<int>(rgb & 0xFF)};
}

using BarColours = std::array<Rgb8, kBarCount>;

// How far a bar's colour may come back from encoding and decoding (the sum of
// the three channels' differences): a screen converted with another colour
// matrix than the decoder's comes back up to 25 off.
constexpr int kScreenTolerance = 12;

BarColours TestPatternBars() {
    BarColours bars;
    for (int bar = 0; bar < kBarCount; ++bar) {
        const Bgr colour = Bt709ToBgr(16 + 27 * bar, 96, 160);
        bars[bar] = {colour.r, colour.g, colour.b};
    }
    return bars;
}

BarColours ScreenBars() {
    BarColours bars;
    for (int bar = 0; bar < kBarCount; ++bar) {
        bars[bar] = FromHex(kScreenBars[bar]);
    }
    return bars;
}

// Makes the root window of `display` show kScreenBars side by side.
void PaintScreenBars(Display* display) {
    const int screen = DefaultScreen(display);
    const Window root = RootWindow(display, screen);
    const int width = DisplayWidth(display, screen);
    const int height = DisplayHeight(display, screen);
    const Pixmap pixmap =
        XCreatePixmap(display, root, static_cast<unsigned>(width), static_cast<unsigned>(height),
                      static_cast<unsigned>(DefaultDepth(display, screen)));
    GC gc = XCreateGC(display, pixmap, 0, nullptr);
    for (int bar = 0; bar < kBarCount; ++bar) {
        XSetForeground(display, gc, kScreenBars[bar]);
        XFillRectangle(display, pixmap, gc, bar * width / kBarCount, 0,
                       static_cast<unsigned>(width / kBarCount + 1), static_cast<unsigned>(height));
    }
    XSetWindowBackgroundPixmap(display, root, pixmap);
    XClearWindow(display, root);
    XFreeGC(display, gc);
    XFreePixmap(display, pixmap);
    XSync(display, False);
}

int Distance(Rgb8 a, Rgb8 b) {
    return std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
}

// This process's resident memory in KiB, from /proc/self/status.
long ResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

class ScreenViewWindowTest : public ::testing::Test {
  protected:
    // GTK opens its display once per process, so the window's Xvfb and the
    // application serve every test of the process.
    static void SetUpTestSuite() {
        if (testing::UnderThreadSanitizer()) {
            return;
        }
        // The receiver's screen first: each server names itself DISPLAY, and
        // the window's must be the one left there.
        receiver_display_ = new testing::XvfbServer(1280, 720);
        if (receiver_display_->running()) {
            receiver_x_display_ = XOpenDisplay(receiver_display_->display().c_str());
            if (receiver_x_display_ != nullptr) {
                PaintScreenBars(receiver_x_display_);
            }
        }
        window_display_ = new testing::XvfbServer(1280, 800);
        if (!window_display_->running()) {
            return;
        }
        // A GTK critical is a fault of ours; it ends the test.
        g_log_set_always_fatal(static_cast<GLogLevelFlags>(G_LOG_LEVEL_CRITICAL |
                                                           G_LOG_LEVEL_ERROR | G_LOG_FATAL_MASK));
        // The plain input method: typed keys commit their characters directly.
        setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
        setenv("GDK_BACKEND", "x11", 1);
        application_ = gtk_application_new("org.quillora.ScreenViewTest", G_APPLICATION_NON_UNIQUE);
        if (!g_application_register(G_APPLICATION(application_), nullptr, nullptr)) {
            g_clear_object(&application_);
            return;
        }
        x_display_ = XOpenDisplay(window_display_->display().c_str());
    }

    static void TearDownTestSuite() {
        if (x_display_ != nullptr) {
            XCloseDisplay(x_display_);
            x_display_ = nullptr;
        }
        g_clear_object(&application_);
        // Nothing touches the display after the last test.
        delete window_display_;
        window_display_ = nullptr;
        if (receiver_x_display_ != nullptr) {
            XCloseDisplay(receiver_x_display_);
            receiver_x_display_ = nullptr;
        }
        delete receiver_display_;
        receiver_display_ = nullptr;
    }

    void SetUp() override {
        if (testing::UnderThreadSanitizer()) {
            // GLib hands work between its threads (idle sources, its thread
            // pool, Pango's font set-up) with futex-based locks that
            // ThreadSanitizer cannot see, so GTK itself reads as racing.
            GTEST_SKIP() << "GTK's hand-overs are not visible to ThreadSanitizer";
        }
        if (application_ == nullptr || x_display_ == nullptr) {
            GTEST_SKIP() << "Xvfb or GTK could not be started";
        }
        work_dir_ = receiver::testing::MakeTempDir();
        app_ = std::make_unique<App>();
        ASSERT_TRUE(app_->graphics.Init());
        app_->controller =
            std::make_unique<SenderController>(CreateLinuxSenderBackend(LinuxSenderBackendConfig{
                                                   .store_path = work_dir_ + "/known_receivers.tsv",
                                                   .store = nullptr,
                                                   .discovery_destinations = std::nullopt}),
                                               [] {});
    }

    void TearDown() override {
        window_.reset();
        ScreenViewWindow::JoinBackgroundThreads();
        app_.reset();
        if (!work_dir_.empty()) {
            std::error_code ignored;
            std::filesystem::remove_all(work_dir_, ignored);
        }
    }

    // `display`: the receiver's own screen; without one, its test pattern.
    void StartReceiver(const std::string& address, std::vector<std::string> extra_args = {},
                       const std::string& display = {}) {
        std::vector<std::string> args = {"--cast-port",      "0", "--tls-port",     "0",
                                         "--discovery-port", "0", "--control-port", "48212"};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        std::vector<std::string> env;
        if (!display.empty()) {
            env.push_back("DISPLAY=" + display);
        }
        receiver_ = std::make_unique<ReceiverProcess>(address, args, env);
    }

    void OpenWindow(const std::string& host) {
        window_ = std::make_unique<ScreenViewWindow>(application_, *app_, host);
        window_->on_closed = [this] { ++closed_calls_; };
        window_->Present();
    }

    // Runs the window thread's loop until done() holds, looking at least
    // every 20 ms (the receiver's events arrive in a file).
    bool PumpUntil(const std::function<bool()>& done,
                   std::chrono::milliseconds timeout = kLongWait) {
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        const guint tick = g_timeout_add(
            20, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
        bool met = false;
        while (!(met = done()) && std::chrono::steady_clock::now() < deadline) {
            g_main_context_iteration(nullptr, TRUE);
        }
        g_source_remove(tick);
        return met;
    }

    // Waits until done() holds without running the window thread's loop, as
    // when painting falls behind; looks every 10 ms.
    static bool WaitWithoutPainting(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + kLongWait;
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    GtkWidget* Area() const { return gtk_window_get_child(GTK_WINDOW(window_->widget())); }

    // Where the picture of the receiver's screen is drawn, in the drawing
    // area's coordinates.
    Rect PictureRect() const {
        const float width = static_cast<float>(gtk_widget_get_width(Area()));
        const float height = static_cast<float>(gtk_widget_get_height(Area()));
        return FitPicture(width, std::max(1.0f, height - kViewToolbarHeight), kReceiverWidth,
                          kReceiverHeight);
    }

    // A point of the drawing area in the coordinates of the X window.
    void AreaToWindow(double x, double y, int& window_x, int& window_y) const {
        GtkWidget* window = window_->widget();
        double surface_x = 0;
        double surface_y = 0;
        gtk_native_get_surface_transform(GTK_NATIVE(window), &surface_x, &surface_y);
        double in_window_x = 0;
        double in_window_y = 0;
        gtk_widget_translate_coordinates(Area(), window, x, y, &in_window_x, &in_window_y);
        window_x = static_cast<int>(in_window_x + surface_x);
        window_y = static_cast<int>(in_window_y + surface_y);
    }

    Window XWindow() const {
        return gdk_x11_surface_get_xid(gtk_native_get_surface(GTK_NATIVE(window_->widget())));
    }

    Rgb8 PixelAt(double area_x, double area_y) const {
        int x = 0;
        int y = 0;
        AreaToWindow(area_x, area_y, x, y);
        XImage* image = XGetImage(x_display_, XWindow(), x, y, 1, 1, AllPlanes, ZPixmap);
        if (image == nullptr) {
            return {-1000, -1000, -1000};
        }
        const unsigned long pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
        return FromHex(static_cast<std::uint32_t>(pixel & 0xFFFFFF));
    }

    // The middle of each bar, halfway down the picture.
    Rgb8 BarSample(int bar) const {
        const Rect picture = PictureRect();
        return PixelAt(picture.left + (bar + 0.5) * picture.Width() / kBarCount, picture.CentreY());
    }

    std::string DescribeSamples() const {
        std::string text;
        for (int bar = 0; bar < kBarCount; ++bar) {
            const Rgb8 seen = BarSample(bar);
            text += " (" + std::to_string(seen.r) + "," + std::to_string(seen.g) + "," +
                    std::to_string(seen.b) + ")";
        }
        return text;
    }

    // True when the middle of every bar is within `tolerance` of its colour (a
    // moving white bar is elsewhere at some moment) and the letterbox above and
    // below the picture is black.
    bool PictureShows(const BarColours& bars, int tolerance) const {
        for (int bar = 0; bar < kBarCount; ++bar) {
            if (Distance(BarSample(bar), bars[bar]) > tolerance) {
                return false;
            }
        }
        const Rect picture = PictureRect();
        return Distance(PixelAt(picture.CentreX(), picture.top - 2), {}) == 0 &&
               Distance(PixelAt(picture.CentreX(), picture.bottom + 2), {}) == 0;
    }

    // Moves the pointer over the area point and clicks `button` (4 and 5 are
    // the wheel's notches up and down).
    void ClickAt(int area_x, int area_y, unsigned button = 1) {
        int x = 0;
        int y = 0;
        AreaToWindow(area_x, area_y, x, y);
        int root_x = 0;
        int root_y = 0;
        Window child = 0;
        XTranslateCoordinates(x_display_, XWindow(), DefaultRootWindow(x_display_), x, y, &root_x,
                              &root_y, &child);
        XTestFakeMotionEvent(x_display_, -1, root_x, root_y, CurrentTime);
        XTestFakeButtonEvent(x_display_, button, True, CurrentTime);
        XTestFakeButtonEvent(x_display_, button, False, CurrentTime);
        XFlush(x_display_);
    }

    void TypeKey(KeySym key) {
        const KeyCode code = XKeysymToKeycode(x_display_, key);
        XTestFakeKeyEvent(x_display_, code, True, CurrentTime);
        XTestFakeKeyEvent(x_display_, code, False, CurrentTime);
        XFlush(x_display_);
    }

    bool ReceiverHas(const std::string& event, const std::string& contains) const {
        for (const std::string& line : receiver_->EventsNamed(event)) {
            if (line.find(contains) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    // Waits until every connection the receiver took has ended.
    bool ReceiverEndsEverySession() const {
        const auto deadline = std::chrono::steady_clock::now() + kLongWait;
        while (receiver_->EventsNamed("connection").size() !=
               receiver_->EventsNamed("closed").size()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the file's next look
        }
        return true;
    }

    std::unique_ptr<ReceiverProcess> receiver_;
    static inline testing::XvfbServer* receiver_display_ = nullptr;
    static inline Display* receiver_x_display_ = nullptr;
    static inline testing::XvfbServer* window_display_ = nullptr;
    static inline GtkApplication* application_ = nullptr;
    static inline Display* x_display_ = nullptr;
    std::string work_dir_;
    std::unique_ptr<App> app_;
    std::unique_ptr<ScreenViewWindow> window_;
    int closed_calls_ = 0;
};

TEST_F(ScreenViewWindowTest, ShowsTheReceiverAndSendsClicksKeysAndText) {
    if (receiver_x_display_ == nullptr) {
        GTEST_SKIP() << "the receiver's Xvfb could not be started";
    }
    StartReceiver("127.0.13.1", {}, receiver_display_->display());
    OpenWindow("127.0.13.1");

    ASSERT_TRUE(PumpUntil([&] { return PictureShows(ScreenBars(), kScreenTolerance); }))
        << "the window never showed the receiver's screen; it shows" << DescribeSamples();
    ASSERT_TRUE(ReceiverHas("view_source", "\"source\":\"x11\""));

    // A click a quarter in from the left, three quarters down the picture.
    const Rect picture = PictureRect();
    const int click_x = static_cast<int>(picture.left + picture.Width() / 4);
    const int click_y = static_cast<int>(picture.top + picture.Height() * 3 / 4);
    const PicturePoint expected =
        MapToPicture(picture, click_x, click_y, MapMode::kStrict).value_or(PicturePoint{});
    ASSERT_NEAR(expected.x, 16384, 200);
    ASSERT_NEAR(expected.y, 49151, 200);
    ClickAt(click_x, click_y);
    const std::string at =
        "\"x\":" + std::to_string(expected.x) + ",\"y\":" + std::to_string(expected.y);
    EXPECT_TRUE(PumpUntil([&] { return ReceiverHas("view_pointer", "\"action\":3," + at); }));
    EXPECT_TRUE(ReceiverHas("view_pointer", "\"action\":1," + at))
        << "press not at the clicked point";

    TypeKey(XK_Return);
    TypeKey(XK_a);
    EXPECT_TRUE(PumpUntil([&] { return ReceiverHas("view_text", "\"text\":\"a\""); }));
    EXPECT_TRUE(ReceiverHas("view_key", "\"group\":1,\"code\":5,\"pressed\":true"));
    EXPECT_TRUE(ReceiverHas("view_key", "\"group\":1,\"code\":5,\"pressed\":false"));
    EXPECT_EQ(receiver_->EventsNamed("view_text").size(), 1u);

    // One notch of the wheel away from the user is one Up; a right click is Back.
    ClickAt(click_x, click_y, 4);
    EXPECT_TRUE(PumpUntil([&] { return ReceiverHas("view_key", "\"group\":1,\"code\":1,"); }));
    ClickAt(click_x, click_y, 3);
    EXPECT_TRUE(PumpUntil([&] { return ReceiverHas("view_key", "\"group\":1,\"code\":6,"); }));
    // Each a press and a release; the last release may still be on its way.
    EXPECT_TRUE(PumpUntil([&] { return receiver_->EventsNamed("view_key").size() >= 6u; }));
    EXPECT_EQ(receiver_->EventsNamed("view_key").size(), 6u);
    EXPECT_EQ(receiver_->EventsNamed("view_pointer").size(), 2u);

    window_->Close();
    EXPECT_FALSE(window_->IsOpen());
    EXPECT_EQ(closed_calls_, 1);
    ScreenViewWindow::JoinBackgroundThreads();
    EXPECT_TRUE(ReceiverEndsEverySession());
    EXPECT_TRUE(receiver_->EventsNamed("violation").empty());
}

TEST_F(ScreenViewWindowTest, PicturesFasterThanPaintingReplaceEachOther) {
    StartReceiver("127.0.13.3", {"--view-fps", "60"});
    OpenWindow("127.0.13.3");
    ASSERT_TRUE(PumpUntil([&] { return window_->picture_stats().drawn >= 10; }))
        << "the window painted " << window_->picture_stats().drawn << " pictures";

    // The window thread stops painting while the receiver streams on: two
    // seconds of pictures, 900 KiB each, would hold about 100 MiB in a queue.
    constexpr std::uint64_t kUnpainted = 120;
    [[maybe_unused]] const long resident_before_kib = ResidentKib();
    const ScreenViewWindow::PictureStats before = window_->picture_stats();
    ASSERT_TRUE(WaitWithoutPainting(
        [&] { return window_->picture_stats().decoded >= before.decoded + kUnpainted; }));
    const ScreenViewWindow::PictureStats stalled = window_->picture_stats();
    EXPECT_LE(stalled.redraws_requested, before.redraws_requested + 1)
        << "more than one redraw asked for while none was served";
#if !defined(__SANITIZE_ADDRESS__)
    // (AddressSanitizer holds freed memory back, so resident memory grows there.)
    EXPECT_LT(ResidentKib() - resident_before_kib, 16 * 1024)
        << "memory grew while pictures went unpainted";
#endif

    // The first picture painted afterwards is the newest, not the oldest.
    ASSERT_TRUE(PumpUntil([&] { return window_->picture_stats().drawn > stalled.drawn; }));
    EXPECT_GE(window_->picture_stats().drawn, stalled.decoded);
    EXPECT_TRUE(PumpUntil([&] { return PictureShows(TestPatternBars(), 36); }))
        << "the window shows" << DescribeSamples();
    EXPECT_TRUE(receiver_->EventsNamed("violation").empty());
}

TEST_F(ScreenViewWindowTest, ClosingWhileConnectingLeavesNoSession) {
    // Each handshake answer comes a second late, so the window closes while
    // the session is still being opened.
    StartReceiver("127.0.13.2", {"--reply-delay", "1"});
    OpenWindow("127.0.13.2");
    ASSERT_TRUE(PumpUntil([&] { return !receiver_->EventsNamed("hello").empty(); }));

    window_->Close();
    EXPECT_FALSE(window_->IsOpen());
    EXPECT_EQ(closed_calls_, 1);

    // The connect worker gets its session after the window is gone and ends it.
    ScreenViewWindow::JoinBackgroundThreads();
    EXPECT_TRUE(ReceiverEndsEverySession());
    EXPECT_TRUE(ReceiverHas("start", "screen-view")) << "the session did not open late";
    EXPECT_TRUE(ReceiverHas("closed", "\"reason\":\"sender sent STOP\""));
    EXPECT_TRUE(receiver_->EventsNamed("violation").empty());
}

}  // namespace
}  // namespace nimbrel
