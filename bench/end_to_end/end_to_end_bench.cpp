// The whole system on one machine, measured the way a person would see it: the real
// quillora-cast casting a 1920 x 1080 Xvfb over TLS to the real quillora-receiver on a
// loopback address.
//
// - Flip latency: the screen flips between black and white every 250 ms; the latency of
//   a flip is from the X server finishing the paint to the receiver finishing the decode
//   of the first picture whose mean luma is past the midpoint.
// - Glass to glass: the same flips, seen on the screen of a receiver that shows them
//   (`--show --fullscreen` on a second Xvfb): from the paint to the moment the middle of
//   the receiver's screen, read through its X server every millisecond, is past the
//   midpoint. The same for ffmpeg's
//   x11grab + libx264 ultrafast/zerolatency sending raw H.264 over loopback TCP to a
//   decoding ffmpeg, the picture's time being when it arrives on the decoder's output.
// - Throughput: frames received per second and sender CPU per frame while every pixel
//   changes every frame, and the sender's peak resident memory.
// - Content: a 200 MiB document to the receiver, from its offer to the final verdict, and
//   the sender's peak resident memory over the whole command.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/monotonic_clock.h"
#include "child_process.h"
#include "receiver/receiver_process.h"
#include "screen_animator.h"
#include "screen_flipper.h"
#include "window_watcher.h"
#include "xvfb_server.h"

namespace nimbrel::bench {
namespace {

using namespace std::chrono_literals;
using receiver::testing::JsonField;
using receiver::testing::ReceiverProcess;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFlips = 40;
constexpr auto kFlipInterval = 250ms;
// Between black (16) and white (235) in limited-range luma.
constexpr double kMidLuma = 125.5;
constexpr int kBaselinePort = 48290;
constexpr auto kThroughputWindow = 10s;
constexpr std::uintmax_t kDocumentBytes = 200u << 20;

constexpr int64_t kNotKnown = -1;

// When a picture became visible and how bright it is.
struct Picture {
    int64_t time_us;
    double mean_luma;
    int64_t arrival_us;  // when its bytes arrived, before decoding; kNotKnown where not seen
};

struct Flip {
    int64_t time_us;
    bool white;
};

// A data folder of the sender's own (pinned receivers), removed at the end.
class SenderDataFolder {
  public:
    SenderDataFolder() : path_(receiver::testing::MakeTempDir()) {
        setenv("XDG_DATA_HOME", path_.c_str(), 1);
    }
    ~SenderDataFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::string& path() const { return path_; }

  private:
    std::string path_;
};

std::vector<std::string> ReceiverArguments(bool decode) {
    std::vector<std::string> arguments = {"--cast-port",    "48210", "--tls-port",       "48211",
                                          "--control-port", "48212", "--discovery-port", "0"};
    if (decode) {
        arguments.push_back("--decode");
    }
    return arguments;
}

ChildProcess StartCast(const std::string& host) {
    return ChildProcess({QUILLORA_CAST_BINARY, "cast", host, "--quality", "balanced", "--no-audio",
                         "--no-reconnect", "--duration", "120"},
                        false);
}

void StopCast(ChildProcess& cast) {
    cast.Signal(SIGINT);
    cast.Wait(10s);
}

int64_t TimeOf(const std::string& event) {
    return std::stoll(JsonField(event, "t_us"));
}

std::vector<Flip> RunFlips(ScreenFlipper& flipper) {
    std::vector<Flip> flips;
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kFlips; ++i) {
        const bool white = i % 2 == 0;
        flips.push_back({flipper.Paint(white), white});
        next += kFlipInterval;
        std::this_thread::sleep_until(next);
    }
    std::this_thread::sleep_for(1s);
    return flips;
}

// Once the cast has settled: the flips, then the cast and the receiver stopped.
std::vector<Flip> FlipsThenStop(ScreenFlipper& flipper, ChildProcess& cast,
                                ReceiverProcess& receiver) {
    std::this_thread::sleep_for(2s);
    const std::vector<Flip> flips = RunFlips(flipper);
    StopCast(cast);
    receiver.Stop();
    return flips;
}

// Sets the latency counters; flips that never showed (before the next flip) are counted.
void ReportLatencies(benchmark::State& state, const std::vector<Flip>& flips,
                     const std::vector<Picture>& pictures) {
    std::vector<double> latencies_ms;
    std::vector<double> arrivals_ms;
    for (std::size_t i = 0; i < flips.size(); ++i) {
        const int64_t until =
            i + 1 < flips.size() ? flips[i + 1].time_us : flips[i].time_us + 1'000'000;
        for (const Picture& picture : pictures) {
            const bool shows =
                flips[i].white ? picture.mean_luma > kMidLuma : picture.mean_luma < kMidLuma;
            if (picture.time_us >= flips[i].time_us && picture.time_us < until && shows) {
                latencies_ms.push_back(static_cast<double>(picture.time_us - flips[i].time_us) /
                                       1000);
                if (picture.arrival_us != kNotKnown) {
                    arrivals_ms.push_back(
                        static_cast<double>(picture.arrival_us - flips[i].time_us) / 1000);
                }
                break;
            }
        }
    }
    std::sort(latencies_ms.begin(), latencies_ms.end());
    std::sort(arrivals_ms.begin(), arrivals_ms.end());
    state.counters["flips"] = static_cast<double>(flips.size());
    state.counters["flips_seen"] = static_cast<double>(latencies_ms.size());
    state.counters["pictures"] = static_cast<double>(pictures.size());
    if (!latencies_ms.empty()) {
        state.counters["latency_p50_ms"] = latencies_ms[latencies_ms.size() / 2];
        state.counters["latency_p99_ms"] = latencies_ms[latencies_ms.size() * 99 / 100];
        state.counters["latency_max_ms"] = latencies_ms.back();
    }
    if (!arrivals_ms.empty()) {
        state.counters["arrival_p50_ms"] = arrivals_ms[arrivals_ms.size() / 2];
    }
}

void BM_QuilloraFlipLatency(benchmark::State& state) {
    for (auto _ : state) {
        testing::XvfbServer server(kWidth, kHeight);
        if (!server.running()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
        SenderDataFolder data;
        ScreenFlipper flipper(kWidth, kHeight);
        ReceiverProcess receiver("127.0.20.1", ReceiverArguments(true));
        ChildProcess cast = StartCast(receiver.address());
        if (!receiver.WaitForEvent("decoded", "", 30s)) {
            state.SkipWithError("no picture was decoded");
            return;
        }
        const std::vector<Flip> flips = FlipsThenStop(flipper, cast, receiver);
        std::vector<Picture> pictures;
        for (const std::string& event : receiver.EventsNamed("decoded")) {
            pictures.push_back({std::stoll(JsonField(event, "decoded_us")),
                                std::stod(JsonField(event, "mean_luma")),
                                std::stoll(JsonField(event, "arrival_us"))});
        }
        ReportLatencies(state, flips, pictures);
        state.counters["tls"] =
            receiver.EventsNamed("transport").empty()
                ? 0
                : JsonField(receiver.EventsNamed("transport").back(), "secure") == "true";
    }
}

void BM_QuilloraGlassToGlass(benchmark::State& state) {
    for (auto _ : state) {
        testing::XvfbServer sender_server(kWidth, kHeight);
        const std::string sender_display = sender_server.display();
        testing::XvfbServer receiver_server(kWidth, kHeight);  // takes DISPLAY
        setenv("DISPLAY", sender_display.c_str(), 1);
        if (!sender_server.running() || !receiver_server.running()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
        SenderDataFolder data;
        ScreenFlipper flipper(kWidth, kHeight);
        std::vector<std::string> arguments = ReceiverArguments(false);
        arguments.insert(arguments.end(), {"--show", "--fullscreen"});
        ReceiverProcess receiver("127.0.20.4", arguments,
                                 {"DISPLAY=" + receiver_server.display(), "GDK_BACKEND=x11",
                                  "GSK_RENDERER=cairo", "GTK_A11Y=none", "NO_AT_BRIDGE=1"});
        WindowWatcher watcher(receiver_server.display(), kWidth, kHeight);
        ChildProcess cast = StartCast(receiver.address());
        // The flipper starts black: the cast is on the receiver's screen once it is dark.
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        auto dark = [&watcher] {
            const std::vector<SeenPicture> changes = watcher.Changes();
            return !changes.empty() && changes.back().mean_luma < kMidLuma;
        };
        while (!dark() && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(100ms);
        }
        if (!dark()) {
            StopCast(cast);
            state.SkipWithError("the cast never showed on the receiver's screen");
            return;
        }
        const std::vector<Flip> flips = FlipsThenStop(flipper, cast, receiver);
        std::vector<Picture> pictures;
        for (const SeenPicture& seen : watcher.Changes()) {
            pictures.push_back({seen.time_us, seen.mean_luma, kNotKnown});
        }
        ReportLatencies(state, flips, pictures);
    }
}

// Reads the decoding ffmpeg's 64 x 36 grey pictures as they come, time-stamping each.
class BaselinePictureReader {
  public:
    explicit BaselinePictureReader(int fd) : thread_([this, fd] { Run(fd); }) {}
    ~BaselinePictureReader() { thread_.join(); }  // ends at the end of the output
    BaselinePictureReader(const BaselinePictureReader&) = delete;
    BaselinePictureReader& operator=(const BaselinePictureReader&) = delete;

    std::vector<Picture> Pictures() {
        std::lock_guard lock(mutex_);
        return pictures_;
    }

  private:
    void Run(int fd) {
        std::vector<uint8_t> picture(64 * 36);
        std::size_t filled = 0;
        while (true) {
            const ssize_t got = read(fd, picture.data() + filled, picture.size() - filled);
            if (got <= 0) {
                return;
            }
            filled += static_cast<std::size_t>(got);
            if (filled < picture.size()) {
                continue;
            }
            filled = 0;
            const int64_t now = MonotonicMicros();
            double sum = 0;
            for (uint8_t value : picture) {
                sum += value;
            }
            std::lock_guard lock(mutex_);
            pictures_.push_back({now, sum / static_cast<double>(picture.size()), kNotKnown});
        }
    }

    std::mutex mutex_;
    std::vector<Picture> pictures_;
    std::thread thread_;
};

void BM_FfmpegFlipLatency(benchmark::State& state) {
    for (auto _ : state) {
        testing::XvfbServer server(kWidth, kHeight);
        if (!server.running()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
        ScreenFlipper flipper(kWidth, kHeight);
        const std::string url = "tcp://127.0.0.1:" + std::to_string(kBaselinePort);
        ChildProcess decoder({"ffmpeg", "-nostdin", "-loglevel", "error", "-fflags", "nobuffer",
                              "-flags", "low_delay", "-i", url + "?listen", "-vf",
                              "scale=64:36,format=gray", "-f", "rawvideo", "-"},
                             true);
        std::vector<Picture> pictures;
        {
            BaselinePictureReader reader(decoder.output_fd());
            std::this_thread::sleep_for(1s);
            ChildProcess encoder({"ffmpeg",      "-nostdin",    "-loglevel",  "error",
                                  "-f",          "x11grab",     "-framerate", "60",
                                  "-video_size", "1920x1080",   "-i",         server.display(),
                                  "-c:v",        "libx264",     "-preset",    "ultrafast",
                                  "-tune",       "zerolatency", "-b:v",       "8M",
                                  "-g",          "60",          "-bf",        "0",
                                  "-f",          "h264",        url},
                                 false);
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (reader.Pictures().empty() && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(100ms);
            }
            std::vector<Flip> flips;
            if (!reader.Pictures().empty()) {
                std::this_thread::sleep_for(2s);
                flips = RunFlips(flipper);
            }
            StopCast(encoder);
            if (!decoder.Wait(5s)) {
                decoder.Signal(SIGKILL);
                decoder.Wait(5s);
            }
            pictures = reader.Pictures();
            if (flips.empty()) {
                state.SkipWithError("the ffmpeg pipeline delivered no picture");
                return;
            }
            ReportLatencies(state, flips, pictures);
        }
    }
}

void BM_QuilloraThroughputFullMotion(benchmark::State& state) {
    for (auto _ : state) {
        testing::XvfbServer server(kWidth, kHeight);
        if (!server.running()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
        const pid_t animator = StartAnimator(kWidth, kHeight);
        SenderDataFolder data;
        ReceiverProcess receiver("127.0.20.2", ReceiverArguments(false));
        ChildProcess cast = StartCast(receiver.address());
        const bool casting = receiver.WaitForEvent("frame", "VIDEO_FRAME", 30s);
        if (casting) {
            std::this_thread::sleep_for(2s);
            const int64_t start_us = MonotonicMicros();
            const double start_cpu = cast.CpuSeconds();
            std::this_thread::sleep_for(kThroughputWindow);
            const int64_t end_us = MonotonicMicros();
            const double cpu = cast.CpuSeconds() - start_cpu;
            state.counters["peak_rss_MiB"] = static_cast<double>(cast.PeakResidentKib()) / 1024;
            StopCast(cast);
            receiver.Stop();
            double frames = 0;
            for (const std::string& event : receiver.EventsNamed("frame")) {
                if (event.find("VIDEO_FRAME") != std::string::npos && TimeOf(event) >= start_us &&
                    TimeOf(event) < end_us) {
                    ++frames;
                }
            }
            const double seconds = static_cast<double>(end_us - start_us) / 1e6;
            state.counters["fps"] = frames / seconds;
            state.counters["cpu_ms_per_frame"] = frames > 0 ? cpu * 1000 / frames : 0;
            state.counters["cpu_percent"] = cpu * 100 / seconds;
        }
        kill(animator, SIGKILL);
        waitpid(animator, nullptr, 0);
        if (!casting) {
            state.SkipWithError("no video frame arrived");
            return;
        }
    }
}

void BM_QuilloraDocument200MiB(benchmark::State& state) {
    for (auto _ : state) {
        SenderDataFolder data;
        const std::string document = data.path() + "/document.pdf";
        {
            std::ofstream out(document, std::ios::binary);
            std::vector<char> block(1 << 20);
            for (std::uintmax_t written = 0; written < kDocumentBytes; written += block.size()) {
                for (std::size_t i = 0; i < block.size(); ++i) {
                    block[i] = static_cast<char>((i * 131 + written / block.size()) & 0xFF);
                }
                out.write(block.data(), static_cast<std::streamsize>(block.size()));
            }
        }
        ReceiverProcess receiver("127.0.20.3", ReceiverArguments(false));
        const int64_t start_us = MonotonicMicros();
        ChildProcess send({QUILLORA_CAST_BINARY, "send-document", receiver.address(), document},
                          false);
        const std::optional<int> status = send.Wait(300s);
        const int64_t end_us = MonotonicMicros();
        receiver.Stop();
        const std::vector<std::string> offers = receiver.EventsNamed("content_offer");
        std::vector<std::string> verdicts;
        for (const std::string& event : receiver.EventsNamed("content_result")) {
            if (JsonField(event, "stage") == "complete") {
                verdicts.push_back(event);
            }
        }
        if (status != 0 || offers.empty() || verdicts.empty() ||
            JsonField(verdicts.back(), "code") != "0") {
            state.SkipWithError("the document was not accepted");
            return;
        }
        const double megabytes = static_cast<double>(kDocumentBytes) / 1e6;
        const double transfer_s =
            static_cast<double>(TimeOf(verdicts.back()) - TimeOf(offers.front())) / 1e6;
        state.counters["MB_per_s"] = megabytes / transfer_s;
        state.counters["command_MB_per_s"] =
            megabytes / (static_cast<double>(end_us - start_us) / 1e6);
        state.counters["sender_peak_rss_MiB"] = static_cast<double>(send.PeakResidentKib()) / 1024;
    }
}

BENCHMARK(BM_QuilloraFlipLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_QuilloraGlassToGlass)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FfmpegFlipLatency)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_QuilloraThroughputFullMotion)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_QuilloraDocument200MiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace nimbrel::bench

BENCHMARK_MAIN();
