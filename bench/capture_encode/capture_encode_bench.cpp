// Fast capture + H.264 encoding of a 1920 x 1080 display whose every pixel changes every
// frame, against ffmpeg's x11grab + libx264 ultrafast pipeline on the same display.
//
// Both run in turn on one Xvfb server while a child process animates the screen at 60 Hz.
// Counters: fps sustained, CPU milliseconds per frame (user + system of the pipeline's
// process), peak resident memory, and for our pipeline the time from capture (the frame's
// pts) to the packet reaching the sink, median and 99th percentile.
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
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/monotonic_clock.h"
#include "platform/linux/x11_shm_capture.h"
#include "screen_animator.h"
#include "xvfb_server.h"

namespace nimbrel {
namespace {

using namespace std::chrono_literals;
constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr auto kRunTime = 10s;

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

Environment& SharedEnvironment() {
    static Environment environment;
    return environment;
}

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
        return true;
    }
    std::vector<int64_t> Take() {
        std::lock_guard lock(mutex_);
        return std::move(latenciesMicros_);
    }

  private:
    std::mutex mutex_;
    std::vector<int64_t> latenciesMicros_;
};

void BM_QuilloraFastCapture(benchmark::State& state) {
    if (!SharedEnvironment().server.running()) {
        state.SkipWithError("Xvfb could not be started");
        return;
    }
    for (auto _ : state) {
        LatencySink sink;
        X11ShmCapture capture(&sink, {0, 60, 8'000'000});
        capture.Start();
        std::this_thread::sleep_for(2s);  // warm up: first key frame, caches
        sink.Take();
        rusage before{};
        getrusage(RUSAGE_SELF, &before);
        const auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(kRunTime);
        std::vector<int64_t> latencies = sink.Take();
        rusage after{};
        getrusage(RUSAGE_SELF, &after);
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        capture.Stop();
        std::sort(latencies.begin(), latencies.end());
        const double frames = static_cast<double>(latencies.size());
        state.counters["fps"] = frames / seconds;
        state.counters["cpu_ms_per_frame"] =
            frames > 0 ? (CpuSeconds(after) - CpuSeconds(before)) * 1000 / frames : 0;
        state.counters["peak_rss_MiB"] = static_cast<double>(PeakResidentKib()) / 1024;
        if (!latencies.empty()) {
            state.counters["latency_p50_ms"] =
                static_cast<double>(latencies[latencies.size() / 2]) / 1000;
            state.counters["latency_p99_ms"] =
                static_cast<double>(latencies[latencies.size() * 99 / 100]) / 1000;
        }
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

BENCHMARK(BM_QuilloraFastCapture)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FfmpegX11grabLibx264)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FfmpegX11grabLibx264Cbr)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace nimbrel

BENCHMARK_MAIN();
