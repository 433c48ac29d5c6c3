#include "backend/session_fixture.h"

#include <X11/Xlib.h>

#include <thread>

namespace nimbrel::testing {

SessionEndedCallback EndedRecorder::Callback() {
    return [this](const std::string& reason) {
        {
            std::lock_guard lock(mutex_);
            reasons_.push_back(reason);
        }
        changed_.notify_all();
    };
}

bool EndedRecorder::WaitForCalls(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return reasons_.size() >= count; });
}

std::vector<std::string> EndedRecorder::Reasons() const {
    std::lock_guard lock(mutex_);
    return reasons_;
}

std::size_t ThreadCount() {
    // Some runtimes start a helper thread of their own with the process's first thread
    // (ThreadSanitizer does); start one here so that it is part of every baseline.
    static const bool warmed_up = [] {
        std::thread([] {}).join();
        return true;
    }();
    (void)warmed_up;
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator("/proc/self/task")) {
        ++count;
    }
    return count;
}

std::size_t WaitForThreadCount(std::size_t count, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::size_t now = ThreadCount();
    while (now > count && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        now = ThreadCount();
    }
    return now;
}

std::pair<int, int> PointerPosition() {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return {-1, -1};
    }
    Window root = 0;
    Window child = 0;
    std::pair<int, int> at{-1, -1};
    int window_x = 0;
    int window_y = 0;
    unsigned mask = 0;
    XQueryPointer(display, DefaultRootWindow(display), &root, &child, &at.first, &at.second,
                  &window_x, &window_y, &mask);
    XCloseDisplay(display);
    return at;
}

void WarpPointer(int x, int y) {
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) {
        return;
    }
    XWarpPointer(display, None, DefaultRootWindow(display), 0, 0, 0, 0, x, y);
    XSync(display, False);
    XCloseDisplay(display);
}

void SessionTest::SetUp() {
    if (!xvfb_.running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    // Without XAUTHORITY, libXau builds the file name in a static buffer on every
    // connect, a race between the test's X connections and the capture thread's. Xvfb
    // asks for no cookie, so any name will do.
    setenv("XAUTHORITY", "/dev/null", 0);
    dir_ = receiver::testing::MakeTempDir();
    // Discovery is not exercised here; a loopback destination keeps any pass off the LAN.
    backend_ =
        CreateLinuxSenderBackend({.store_path = store_path(),
                                  .store = nullptr,
                                  .discovery_destinations = DiscoveryDestinations{
                                      {"127.0.10.255"}, receiver::testing::kTestDiscoveryPort}});
}

void SessionTest::TearDown() {
    receiver_.reset();
    backend_.reset();
    if (!dir_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);
    }
}

ReceiverProcess& SessionTest::StartReceiver(int host_byte, const std::vector<std::string>& args) {
    receiver_ = std::make_unique<ReceiverProcess>("127.0.10." + std::to_string(host_byte), args);
    return *receiver_;
}

LinkTarget SessionTest::TargetOf(const ReceiverProcess& receiver, bool advertised) const {
    LinkTarget target(receiver.address(), receiver::testing::kTestCastPort, "Test receiver");
    target.tls_port = receiver::testing::kTestTlsCastPort;
    if (advertised) {
        target.fingerprint = receiver.fingerprint();
    }
    return target;
}

std::string ErrorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no error)";
}

SenderCastOptions CastOptions(bool audio, bool touch_control) {
    SenderCastOptions options;
    options.audio = audio ? 1 : 0;
    options.touch_control = touch_control ? 1 : 0;
    return options;
}

}  // namespace nimbrel::testing
