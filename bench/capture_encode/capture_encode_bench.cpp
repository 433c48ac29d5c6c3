// Fast capture + H.264 encoding of a 1920 x 1080 display whose every pixel changes every
// frame, against ffmpeg's x11grab + libx264 ultrafast pipeline on the same display; then
// the portal capture of a Wayland desktop with the same motion, and both our captures on
// an idle desktop whose clock ticks once a second.
//
// The X11 rows run in turn on one Xvfb server while a child process animates the screen
// at 60 Hz. The Wayland rows need the benchmark to run inside the tests' headless desktop,
// at 1920 x 1080:
//   tests/wayland/wayland_stack.sh --resolution 1920x1080 --shim SHIM bench_capture_encode
// (they are skipped elsewhere); a child process animates a fullscreen window of its own.
// Counters: fps sustained, CPU milliseconds per frame (user + system of the pipeline's
// process), peak resident memory, and for our pipelines the time from capture (the frame's
// pts) to the packet reaching the sink, median and 99th percentile. The idle rows count
// the CPU seconds and the encoded bytes over 30 s.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/monotonic_clock.h"
#include "platform/linux/pipewire_capture.h"
#include "platform/linux/portal_session.h"
#include "platform/linux/x11_shm_capture.h"
#include "screen_animator.h"
#include "wayland_animator.h"
#include "xvfb_server.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kRunTime = 10s;
constexpr auto kIdleTime = 30s;

struct Environment {
    Environment() : server(kWidth, kHeight) {
        if (server.running()) {
            animator = bench::StartAnimator(kWidth, kHeight);
            std::this_thread::sleep_for(1s);
        }
    }
    ~Environment() {
        if (animator > 0) {
            kill(animator, SIGKILL);
            waitpid(animator, nullptr, 0);
        }
    }
    testing::XvfbServer server;
    pid_t animator = -1;
};

std::unique_ptr<Environment>& SharedEnvironmentSlot() {
    static std::unique_ptr<Environment> environment;
    return environment;
}

Environment& SharedEnvironment() {
    std::unique_ptr<Environment>& environment = SharedEnvironmentSlot();
    if (!environment) {
        environment = std::make_unique<Environment>();
    }
    return *environment;
}

// The Xvfb and its animator would load the machine under the rows that do not use them.
void StopSharedEnvironment() {
    SharedEnvironmentSlot().reset();
}

// A child process, killed when this goes.
class ChildProcess {
  public:
    explicit ChildProcess(pid_t pid) : pid_(pid) {}
    ~ChildProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
    }
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    // False once it has ended (an animator that could not draw exits at once).
    bool running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }

  private:
    pid_t pid_;
};

// The Wayland session the benchmark was started in, read before main: each Xvfb of the
// X11 rows points DISPLAY at itself and clears the Wayland variables.
struct WaylandSession {
    std::string display;  // empty: not started inside a Wayland desktop
    std::string session_type;
};

WaylandSession ReadWaylandSession() {
    const char* display = std::getenv("WAYLAND_DISPLAY");
    const char* type = std::getenv("XDG_SESSION_TYPE");
    return {display != nullptr ? display : "", type != nullptr ? type : ""};
}

const WaylandSession kWaylandSession = ReadWaylandSession();

// Puts the Wayland session back for the portal rows; false outside one.
bool EnterWaylandSession() {
    if (kWaylandSession.display.empty()) {
        return false;
    }
    setenv("WAYLAND_DISPLAY", kWaylandSession.display.c_str(), 1);
    setenv("XDG_SESSION_TYPE", kWaylandSession.session_type.c_str(), 1);
    unsetenv("DISPLAY");
    return true;
}

constexpr const char* kNoWaylandText =
    "no Wayland desktop: run under tests/wayland/wayland_stack.sh --resolution 1920x1080";

double CpuSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakResidentKib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return 0;
}

// Counts packets and how long after their capture they arrived.
class LatencySink final : public CaptureSink {
  public:
    bool OnVideoConfig(const VideoConfig&) override { return true; }
    bool OnAudioConfig(const AudioConfig&) override { return true; }
    bool OnPacket(MediaPacket packet) override {
        const int64_t latency = MonotonicMicros() - packet.pts;
        std::lock_guard lock(mutex_);
        latenciesMicros_.push_back(latency);
        bytes_ += packet.data.size();
        return true;
    }
    // The packets' latencies since the last Take, and their bytes in `bytes`.
    std::vector<int64_t> Take(size_t* bytes = nullptr) {
        std::lock_guard lock(mutex_);
        if (bytes != nullptr) {
            *bytes = bytes_;
        }
        bytes_ = 0;
        return std::move(latenciesMicros_);
    }

  private:
    std::mutex mutex_;
    std::vector<int64_t> latenciesMicros_;
    size_t bytes_ = 0;
};

// Runs a started capture feeding `sink` through its warm-up and then for `run_time`;
// returns the packets' latencies, the bytes, the CPU seconds of this process and the
// seconds measured.
struct Measured {
    std::vector<int64_t> latencies;
    size_t bytes = 0;
    double cpu_seconds = 0;
    double seconds = 0;
};

Measured Measure(LatencySink& sink, std::chrono::seconds run_time) {
    std::this_thread::sleep_for(2s);  // warm up: first key frame, caches
    sink.Take();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    std::this_thread::sleep_for(run_time);
    Measured measured;
    measured.latencies = sink.Take(&measured.bytes);
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    measured.seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    measured.cpu_seconds = CpuSeconds(after) - CpuSeconds(before);
    return measured;
}

void ReportFullMotion(benchmark::State& state, Measured measured) {
    std::vector<int64_t>& latencies = measured.latencies;
    std::sort(latencies.begin(), latencies.end());
    const double frames = static_cast<double>(latencies.size());
    state.counters["fps"] = frames / measured.seconds;
    state.counters["cpu_ms_per_frame"] = frames > 0 ? measured.cpu_seconds * 1000 / frames : 0;
    state.counters["peak_rss_MiB"] = static_cast<double>(PeakResidentKib()) / 1024;
    if (!latencies.empty()) {
        state.counters["latency_p50_ms"] =
            static_cast<double>(latencies[latencies.size() / 2]) / 1000;
        state.counters["latency_p99_ms"] =
            static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1000;
    }
}

void ReportIdle(benchmark::State& state, const Measured& measured) {
    state.counters["cpu_s"] = measured.cpu_seconds;
    state.counters["bytes"] = static_cast<double>(measured.bytes);
    state.counters["frames"] = static_cast<double>(measured.latencies.size());
}

// Our fast capture of the X server in $DISPLAY, 60 fps, 8 Mbit/s.
Measured RunFastCapture(std::chrono::seconds run_time) {
    LatencySink sink;
    X11ShmCapture capture(&sink, {0, 60, 8'000'000});
    capture.Start();
    Measured measured = Measure(sink, run_time);
    capture.Stop();
    return measured;
}

void BM_QuilloraFastCapture(benchmark::State& state) {
    if (!SharedEnvironment().server.running()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    for (auto _ : state) {
        ReportFullMotion(state, RunFastCapture(kRunTime));
    }
}

// `rateControl` adds encoder arguments after "-b:v 8M".
void RunFfmpegX11grabLibx264(benchmark::State& state, const std::vector<std::string>& rateControl) {
    Environment& environment = SharedEnvironment();
    if (!environment.server.running()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    for (auto _ : state) {
        const std::string seconds = std::to_string(kRunTime.count());
        const std::string input = environment.server.display();
        const std::string log = "/tmp/quillora_bench_ffmpeg_" + std::to_string(getpid()) + ".log";
        std::vector<std::string> arguments = {
            "ffmpeg",    "-nostdin",   "-hide_banner", "-loglevel",   "info",      "-f",
            "x11grab",   "-framerate", "60",           "-video_size", "1920x1080", "-i",
            input,       "-pix_fmt",   "yuv420p",      "-c:v",        "libx264",   "-preset",
            "ultrafast", "-tune",      "zerolatency",  "-b:v",        "8M"};
        arguments.insert(arguments.end(), rateControl.begin(), rateControl.end());
        for (const char* argument : {"-g", "60", "-bf", "0", "-t"}) {
            arguments.emplace_back(argument);
        }
        arguments.insert(arguments.end(), {seconds, "-f", "null", "-"});
        std::vector<char*> argv;
        for (std::string& argument : arguments) {
            argv.push_back(argument.data());
        }
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 2, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0600);
        pid_t pid = -1;
        const auto start = std::chrono::steady_clock::now();
        if (posix_spawnp(&pid, "ffmpeg", &actions, nullptr, argv.data(), environ) != 0) {
            state.SkipWithError("ffmpeg could not be started");
            return;
        }
        posix_spawn_file_actions_destroy(&actions);
        int status = 0;
        rusage usage{};
        wait4(pid, &status, 0, &usage);
        const double wall =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        // The last "frame=" of ffmpeg's progress lines is the number of frames encoded.
        std::ifstream file(log);
        const std::string text((std::istreambuf_iterator<char>(file)), {});
        std::remove(log.c_str());
        const size_t at = text.rfind("frame=");
        const double frames = at == std::string::npos ? 0 : std::stod(text.substr(at + 6));
        state.counters["fps"] = frames / static_cast<double>(kRunTime.count());
        state.counters["cpu_ms_per_frame"] = frames > 0 ? CpuSeconds(usage) * 1000 / frames : 0;
        state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024;
        state.counters["wall_s"] = wall;
    }
}

// The command as given: average bit rate, no rate-control buffer.
void BM_FfmpegX11grabLibx264(benchmark::State& state) {
    RunFfmpegX11grabLibx264(state, {});
}

// The same with the rate control our encoder uses: constant 8 Mbit/s in a 250 ms buffer.
void BM_FfmpegX11grabLibx264Cbr(benchmark::State& state) {
    RunFfmpegX11grabLibx264(state, {"-minrate", "8M", "-maxrate", "8M", "-bufsize", "2M"});
}

// Our portal capture of the Wayland desktop, 60 fps, 8 Mbit/s, while a fullscreen window
// scrolls the same pattern as the X11 rows. `scene` picks the full motion or the idle clock.
void RunPortalCapture(benchmark::State& state, bench::WaylandScene scene) {
    StopSharedEnvironment();
    if (!EnterWaylandSession()) {
        state.SkipWithError(kNoWaylandText);
        return;
    }
    const ChildProcess animator(bench::StartWaylandAnimator(scene));
    std::this_thread::sleep_for(1s);
    if (!animator.running()) {
        state.SkipWithError("the Wayland animator could not draw");
        return;
    }
    std::shared_ptr<PortalSession> portal;
    try {
        portal = std::make_shared<PortalSession>();
        portal->Open({});
    } catch (const std::exception& error) {
        state.SkipWithError(error.what());
        return;
    }
    for (auto _ : state) {
        LatencySink sink;
        PipeWireCapture capture(&sink, portal, {0, 60, 8'000'000}, nullptr);
        capture.Start();
        const Measured measured =
            Measure(sink, scene == bench::WaylandScene::kFullMotion ? kRunTime : kIdleTime);
        capture.Stop();
        if (scene == bench::WaylandScene::kFullMotion) {
            ReportFullMotion(state, measured);
        } else {
            ReportIdle(state, measured);
        }
    }
}

void BM_QuilloraPortalCapture(benchmark::State& state) {
    RunPortalCapture(state, bench::WaylandScene::kFullMotion);
}

void BM_QuilloraPortalIdleClock(benchmark::State& state) {
    RunPortalCapture(state, bench::WaylandScene::kIdleClock);
}

// A black screen but for a clock face that turns white or black once a second, drawn by
// a child process on the X server in $DISPLAY, as the Wayland animator's idle clock.
pid_t StartX11Clock(int width, int height) {
    const pid_t pid = fork();
    if (pid != 0) {
        return pid;
    }
    xcb_connection_t* c = xcb_connect(nullptr, nullptr);
    xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t window = bench::MapCoveringWindow(c, screen, width, height);
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, window, 0, nullptr);
    const bench::ClockFace face;
    const xcb_rectangle_t rectangle = {static_cast<int16_t>(face.x), static_cast<int16_t>(face.y),
                                       static_cast<uint16_t>(face.width),
                                       static_cast<uint16_t>(face.height)};
    bool white = false;
    auto next = std::chrono::steady_clock::now();
    while (true) {
        white = !white;
        const uint32_t colour[] = {white ? screen->white_pixel : screen->black_pixel};
        xcb_change_gc(c, gc, XCB_GC_FOREGROUND, colour);
        xcb_poly_fill_rectangle(c, window, gc, 1, &rectangle);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        next += 1s;
        std::this_thread::sleep_until(next);
    }
}

// The fast capture on the idle clock, on an Xvfb of its own.
void BM_QuilloraFastCaptureIdleClock(benchmark::State& state) {
    StopSharedEnvironment();
    const testing::XvfbServer server(kWidth, kHeight);
    if (!server.running()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    const ChildProcess clock(StartX11Clock(kWidth, kHeight));
    std::this_thread::sleep_for(1s);
    for (auto _ : state) {
        ReportIdle(state, RunFastCapture(kIdleTime));
    }
}

BENCHMARK(BM_QuilloraFastCapture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FfmpegX11grabLibx264)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FfmpegX11grabLibx264Cbr)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_QuilloraPortalCapture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_QuilloraFastCaptureIdleClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_QuilloraPortalIdleClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace nimbrel

BENCHMARK_MAIN();
