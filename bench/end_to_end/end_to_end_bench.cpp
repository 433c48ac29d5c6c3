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
//   QUILLORA_BENCH_VERBOSE=1 prints each flip's latency, and where the receiver reports
//   decoding its split: paint to capture (the picture's pts), capture to the bytes'
//   arrival, arrival to decoded.
// - Idle cost: a black desktop with a small clock face that changes once a second, cast for
//   30 s; the sender's CPU and the bytes it sent, against ffmpeg x11grab at 60 fps with
//   libx264 (its output's bytes), and whether the receiver decoded every tick within 100 ms.
// - A/V sync: ten times, a white screen and a beep reaching the PulseAudio sink at the same
//   instant; in the receiver's recording, the pts of the first bright picture against the
//   pts of the first loud millisecond of each.
// - Throughput: frames received per second and sender CPU per frame while every pixel
//   changes every frame, and the sender's peak resident memory.
// - Content: a 200 MiB document to the receiver, from its offer to the final verdict, and
//   the sender's peak resident memory over the whole command.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "base/monotonic_clock.h"
#include "beeper.h"
#include "child_process.h"
#include "protocol/frame_header.h"
#include "pulse_server.h"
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
    int64_t pts_us;      // when the sender captured it; kNotKnown where not known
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

std::vector<std::string> CastArguments(const std::string& host) {
    return {QUILLORA_CAST_BINARY, "cast",           host,         "--quality", "balanced",
            "--no-audio",         "--no-reconnect", "--duration", "120"};
}

ChildProcess StartCast(const std::string& host) {
    return ChildProcess(CastArguments(host), false);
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

// The receiver's decoded pictures, with the times the sender captured them, their bytes
// arrived and they were decoded.
std::vector<Picture> DecodedPictures(ReceiverProcess& receiver) {
    std::vector<Picture> pictures;
    for (const std::string& event : receiver.EventsNamed("decoded")) {
        pictures.push_back(
            {std::stoll(JsonField(event, "decoded_us")), std::stod(JsonField(event, "mean_luma")),
             std::stoll(JsonField(event, "arrival_us")), std::stoll(JsonField(event, "pts"))});
    }
    return pictures;
}

// For each flip, the picture that first shows it (before the next flip), or -1: which side
// of `mid_luma` the picture's mean luma is on tells black from white.
std::vector<int> FirstShowing(const std::vector<Flip>& flips, const std::vector<Picture>& pictures,
                              double mid_luma) {
    std::vector<int> showing(flips.size(), -1);
    for (std::size_t i = 0; i < flips.size(); ++i) {
        const int64_t until =
            i + 1 < flips.size() ? flips[i + 1].time_us : flips[i].time_us + 1'000'000;
        for (std::size_t p = 0; p < pictures.size(); ++p) {
            const Picture& picture = pictures[p];
            const bool shows =
                flips[i].white ? picture.mean_luma > mid_luma : picture.mean_luma < mid_luma;
            if (picture.time_us >= flips[i].time_us && picture.time_us < until && shows) {
                showing[i] = static_cast<int>(p);
                break;
            }
        }
    }
    return showing;
}

// Sets the latency counters; flips that never showed (before the next flip) are counted.
void ReportLatencies(benchmark::State& state, const std::vector<Flip>& flips,
                     const std::vector<Picture>& pictures) {
    std::vector<double> latencies_ms;
    std::vector<double> arrivals_ms;
    const std::vector<int> showing = FirstShowing(flips, pictures, kMidLuma);
    for (std::size_t i = 0; i < flips.size(); ++i) {
        if (showing[i] >= 0) {
            const Picture& picture = pictures[static_cast<std::size_t>(showing[i])];
            latencies_ms.push_back(static_cast<double>(picture.time_us - flips[i].time_us) / 1000);
            if (picture.arrival_us != kNotKnown) {
                arrivals_ms.push_back(static_cast<double>(picture.arrival_us - flips[i].time_us) /
                                      1000);
            }
            const bool verbose = std::getenv("QUILLORA_BENCH_VERBOSE") != nullptr;
            if (verbose && picture.pts_us == kNotKnown) {
                std::fprintf(stderr, "flip %2zu %s: %6.1f ms\n", i,
                             flips[i].white ? "white" : "black",
                             static_cast<double>(picture.time_us - flips[i].time_us) / 1000);
            }
            if (verbose && picture.arrival_us != kNotKnown && picture.pts_us != kNotKnown) {
                std::fprintf(stderr,
                             "flip %2zu %s: %6.1f ms = paint to capture %5.1f + capture to "
                             "arrival %5.1f + arrival to decoded %5.1f\n",
                             i, flips[i].white ? "white" : "black",
                             static_cast<double>(picture.time_us - flips[i].time_us) / 1000,
                             static_cast<double>(picture.pts_us - flips[i].time_us) / 1000,
                             static_cast<double>(picture.arrival_us - picture.pts_us) / 1000,
                             static_cast<double>(picture.time_us - picture.arrival_us) / 1000);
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

// A 1920 x 1080 Xvfb with the flipper's window, the cast of it and a receiver decoding it,
// once the first picture is decoded; `error` says what did not start.
struct DecodingCast {
    explicit DecodingCast(const std::string& receiver_address) {
        if (!server.running()) {
            error = "Xvfb could not be started";
            return;
        }
        flipper = std::make_unique<ScreenFlipper>(kWidth, kHeight);
        receiver = std::make_unique<ReceiverProcess>(receiver_address, ReceiverArguments(true));
        cast = std::make_unique<ChildProcess>(CastArguments(receiver->address()), false);
        if (!receiver->WaitForEvent("decoded", "", 30s)) {
            error = "no picture was decoded";
        }
    }

    testing::XvfbServer server{kWidth, kHeight};
    SenderDataFolder data;
    std::unique_ptr<ScreenFlipper> flipper;
    std::unique_ptr<ReceiverProcess> receiver;
    std::unique_ptr<ChildProcess> cast;
    std::string error;
};

void BM_QuilloraFlipLatency(benchmark::State& state) {
    for (auto _ : state) {
        DecodingCast run("127.0.20.1");
        if (!run.error.empty()) {
            state.SkipWithError(run.error.c_str());
            return;
        }
        const std::vector<Flip> flips = FlipsThenStop(*run.flipper, *run.cast, *run.receiver);
        const std::vector<Picture> pictures = DecodedPictures(*run.receiver);
        ReportLatencies(state, flips, pictures);
        const std::vector<std::string> transports = run.receiver->EventsNamed("transport");
        state.counters["tls"] =
            transports.empty() ? 0 : JsonField(transports.back(), "secure") == "true";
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
            pictures.push_back({seen.time_us, seen.mean_luma, kNotKnown, kNotKnown});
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
            pictures_.push_back(
                {now, sum / static_cast<double>(picture.size()), kNotKnown, kNotKnown});
        }
    }

    std::mutex mutex_;
    std::vector<Picture> pictures_;
    std::thread thread_;
};

// The baseline sender: x11grab at 60 fps, libx264 ultrafast/zerolatency at 8 Mbit/s, raw
// H.264 to `output` (a URL, or "-" for standard output), each packet written at once.
std::vector<std::string> FfmpegSenderArguments(const std::string& display,
                                               const std::string& output) {
    return {"ffmpeg",         "-nostdin", "-loglevel",   "error",     "-f",    "x11grab",
            "-framerate",     "60",       "-video_size", "1920x1080", "-i",    display,
            "-c:v",           "libx264",  "-preset",     "ultrafast", "-tune", "zerolatency",
            "-b:v",           "8M",       "-g",          "60",        "-bf",   "0",
            "-flush_packets", "1",        "-f",          "h264",      output};
}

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
            ChildProcess encoder(FfmpegSenderArguments(server.display(), url), false);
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

// The idle desktop: black but for a small clock face that turns white or black once a
// second, cast for kIdleTicks seconds.
constexpr int kIdleTicks = 30;
constexpr xcb_rectangle_t kClockFace = {1500, 60, 320, 120};
constexpr auto kTickShownWithin = 100ms;
// Halfway between the mean luma of the black screen and of the screen with a white face.
constexpr double kClockMidLuma =
    16 + 219.0 * kClockFace.width * kClockFace.height / (kWidth * kHeight) / 2;

// The ticks, one a second, with the sender's CPU seconds over them.
struct IdleRun {
    std::vector<Flip> ticks;
    int64_t start_us = 0;
    int64_t end_us = 0;
    double cpu_s = 0;
};

IdleRun RunClockTicks(ScreenFlipper& flipper, const ChildProcess& sender) {
    IdleRun run;
    std::this_thread::sleep_for(2s);
    run.start_us = MonotonicMicros();
    const double start_cpu_s = sender.CpuSeconds();
    auto next = std::chrono::steady_clock::now();
    for (int i = 0; i < kIdleTicks; ++i) {
        const bool white = i % 2 == 0;
        run.ticks.push_back({flipper.Paint(white, kClockFace), white});
        next += 1s;
        std::this_thread::sleep_until(next);
    }
    run.cpu_s = sender.CpuSeconds() - start_cpu_s;
    run.end_us = MonotonicMicros();
    return run;
}

void ReportIdleCost(benchmark::State& state, const IdleRun& run, double bytes) {
    const double seconds = static_cast<double>(run.end_us - run.start_us) / 1e6;
    state.counters["seconds"] = seconds;
    state.counters["cpu_ms_per_s"] = run.cpu_s * 1000 / seconds;
    state.counters["cpu_s"] = run.cpu_s;
    state.counters["kB_on_wire"] = bytes / 1000;
}

void BM_QuilloraIdleClock(benchmark::State& state) {
    for (auto _ : state) {
        DecodingCast cast("127.0.20.5");
        if (!cast.error.empty()) {
            state.SkipWithError(cast.error.c_str());
            return;
        }
        const IdleRun run = RunClockTicks(*cast.flipper, *cast.cast);
        std::this_thread::sleep_for(1s);
        StopCast(*cast.cast);
        ReceiverProcess& receiver = *cast.receiver;
        receiver.Stop();
        // Everything the sender sent while the clock ticked: frame headers and payloads.
        double bytes = 0;
        double video_frames = 0;
        for (const std::string& event : receiver.EventsNamed("frame")) {
            if (TimeOf(event) >= run.start_us && TimeOf(event) < run.end_us) {
                bytes += static_cast<double>(protocol::kFrameHeaderSize) +
                         std::stod(JsonField(event, "size"));
                video_frames += event.find("VIDEO_FRAME") != std::string::npos ? 1 : 0;
            }
        }
        const std::vector<Picture> pictures = DecodedPictures(receiver);
        const std::vector<int> showing = FirstShowing(run.ticks, pictures, kClockMidLuma);
        double shown_in_time = 0;
        double slowest_ms = 0;
        for (std::size_t i = 0; i < run.ticks.size(); ++i) {
            if (showing[i] < 0) {
                slowest_ms = std::numeric_limits<double>::infinity();
                continue;
            }
            const int64_t latency_us =
                pictures[static_cast<std::size_t>(showing[i])].time_us - run.ticks[i].time_us;
            shown_in_time += latency_us <= std::chrono::microseconds(kTickShownWithin).count();
            slowest_ms = std::max(slowest_ms, static_cast<double>(latency_us) / 1000);
        }
        ReportIdleCost(state, run, bytes);
        state.counters["video_frames"] = video_frames;
        state.counters["ticks"] = static_cast<double>(run.ticks.size());
        state.counters["ticks_shown_in_100ms"] = shown_in_time;
        state.counters["tick_latency_max_ms"] = slowest_ms;
    }
}

// Counts the bytes of a pipe until its end.
class ByteCounter {
  public:
    explicit ByteCounter(int fd) : thread_([this, fd] { Run(fd); }) {}
    ~ByteCounter() { thread_.join(); }  // ends at the end of the output
    ByteCounter(const ByteCounter&) = delete;
    ByteCounter& operator=(const ByteCounter&) = delete;

    uint64_t bytes() const { return bytes_.load(); }

  private:
    void Run(int fd) {
        std::vector<uint8_t> buffer(1 << 16);
        ssize_t got = 0;
        while ((got = read(fd, buffer.data(), buffer.size())) > 0) {
            bytes_ += static_cast<uint64_t>(got);
        }
    }

    std::atomic<uint64_t> bytes_{0};
    std::thread thread_;
};

void BM_FfmpegIdleClock(benchmark::State& state) {
    for (auto _ : state) {
        testing::XvfbServer server(kWidth, kHeight);
        if (!server.running()) {
            state.SkipWithError("Xvfb could not be started");
            return;
        }
        ScreenFlipper flipper(kWidth, kHeight);
        ChildProcess encoder(FfmpegSenderArguments(server.display(), "-"), true);
        IdleRun run;
        uint64_t bytes = 0;
        {
            ByteCounter counter(encoder.output_fd());
            const auto deadline = std::chrono::steady_clock::now() + 30s;
            while (counter.bytes() == 0 && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::sleep_for(100ms);
            }
            if (counter.bytes() == 0) {
                StopCast(encoder);
                state.SkipWithError("ffmpeg wrote nothing");
                return;
            }
            const uint64_t start_bytes = counter.bytes();
            run = RunClockTicks(flipper, encoder);
            bytes = counter.bytes() - start_bytes;
            StopCast(encoder);
        }
        ReportIdleCost(state, run, static_cast<double>(bytes));
    }
}

// A/V sync: a white screen and a beep that reach the screen and the sink at the same instant,
// kSyncEvents times; in the receiver's recording, the pts of the first bright picture and of
// the first loud moment of each.
constexpr int kSyncEvents = 10;
constexpr double kLoudDb = -20;
// How far the sound may be ahead of (negative) or behind the picture.
constexpr double kAudioAheadLimitMs = -45;
constexpr double kAudioBehindLimitMs = 15;

std::string CommandOutput(const std::string& command) {
    std::string output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) {
        return output;
    }
    std::array<char, 4096> buffer{};
    std::size_t got = 0;
    while ((got = fread(buffer.data(), 1, buffer.size(), pipe)) > 0) {
        output.append(buffer.data(), got);
    }
    pclose(pipe);
    return output;
}

// "pts_time,value" lines from ffprobe over a lavfi graph reading the recording.
std::vector<std::pair<double, double>> ProbeSeries(const std::string& graph,
                                                   const std::string& tag) {
    const std::string text =
        CommandOutput("ffprobe -v error -f lavfi -i \"" + graph +
                      "\" -show_entries frame=pts_time:frame_tags=" + tag + " -of csv=p=0");
    std::vector<std::pair<double, double>> series;
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        const std::size_t comma = line.find(',');
        if (comma == std::string::npos) {
            continue;
        }
        try {
            series.emplace_back(std::stod(line.substr(0, comma)),
                                std::stod(line.substr(comma + 1)));
        } catch (const std::exception&) {
            // a value ffprobe could not give (silence is "-inf")
            series.emplace_back(std::stod(line.substr(0, comma)), -1000);
        }
    }
    return series;
}

// The times where the value first rises past `threshold` after at least `quiet_s` below it.
std::vector<double> Onsets(const std::vector<std::pair<double, double>>& series, double threshold,
                           double quiet_s) {
    std::vector<double> onsets;
    double last_loud_s = -1e9;
    for (const auto& [time_s, value] : series) {
        if (value > threshold) {
            if (time_s - last_loud_s > quiet_s) {
                onsets.push_back(time_s);
            }
            last_loud_s = time_s;
        }
    }
    return onsets;
}

void BM_QuilloraAvSync(benchmark::State& state) {
    for (auto _ : state) {
        testing::XvfbServer server(kWidth, kHeight);
        testing::PulseServer pulse;
        if (!server.running() || !testing::PulseServer::Available() || !pulse.Start()) {
            state.SkipWithError("Xvfb or PulseAudio could not be started");
            return;
        }
        setenv("PULSE_SERVER", pulse.address().c_str(), 1);
        SenderDataFolder data;
        const std::string recording = data.path() + "/sync.mkv";
        ScreenFlipper flipper(kWidth, kHeight);
        Beeper beeper;
        ReceiverProcess receiver(
            "127.0.20.6", {"--cast-port", "48210", "--tls-port", "48211", "--control-port", "48212",
                           "--discovery-port", "0", "--record", recording});
        ChildProcess cast({QUILLORA_CAST_BINARY, "cast", receiver.address(), "--quality",
                           "balanced", "--no-reconnect", "--duration", "120"},
                          false);
        if (!receiver.WaitForEvent("frame", "AUDIO_FRAME", 30s) ||
            !receiver.WaitForEvent("frame", "VIDEO_FRAME", 30s)) {
            state.SkipWithError("the cast sent no sound or no picture");
            return;
        }
        std::this_thread::sleep_for(2s);
        // How much later the beep reached the sink than the white reached the screen.
        std::vector<double> true_offsets_ms;
        for (int i = 0; i < kSyncEvents; ++i) {
            const int64_t beep_us = beeper.Beep();
            std::this_thread::sleep_until(
                std::chrono::steady_clock::time_point(std::chrono::microseconds(beep_us)));
            const int64_t white_us = flipper.Paint(true);
            true_offsets_ms.push_back(static_cast<double>(beep_us - white_us) / 1000);
            std::this_thread::sleep_for(400ms);
            flipper.Paint(false);
            std::this_thread::sleep_for(600ms);
        }
        std::this_thread::sleep_for(1s);
        StopCast(cast);
        receiver.Stop();  // finishes the recording

        const std::vector<double> video_s =
            Onsets(ProbeSeries("movie=" + recording + ",signalstats", "lavfi.signalstats.YAVG"),
                   kMidLuma, 0.2);
        const std::vector<double> audio_s = Onsets(
            ProbeSeries("amovie=" + recording +
                            ",aresample=48000,asetnsamples=n=48:p=0,astats=metadata=1:reset=1",
                        "lavfi.astats.Overall.Peak_level"),
            kLoudDb, 0.2);
        state.counters["video_onsets"] = static_cast<double>(video_s.size());
        state.counters["audio_onsets"] = static_cast<double>(audio_s.size());
        if (video_s.size() != kSyncEvents || audio_s.size() != kSyncEvents) {
            state.SkipWithError("the recording does not hold every flash and beep");
            return;
        }
        std::vector<double> skews_ms;
        double in_window = 0;
        for (int i = 0; i < kSyncEvents; ++i) {
            // Positive: the sound is behind the picture.
            const double skew_ms = (audio_s[i] - video_s[i]) * 1000 - true_offsets_ms[i];
            skews_ms.push_back(skew_ms);
            in_window += skew_ms >= kAudioAheadLimitMs && skew_ms <= kAudioBehindLimitMs;
            if (std::getenv("QUILLORA_BENCH_VERBOSE") != nullptr) {
                std::fprintf(
                    stderr,
                    "sync %d: video %.3f s, audio %.3f s, beep after white %.1f ms, skew %.1f ms\n",
                    i, video_s[i], audio_s[i], true_offsets_ms[i], skew_ms);
            }
        }
        std::sort(skews_ms.begin(), skews_ms.end());
        state.counters["skew_min_ms"] = skews_ms.front();
        state.counters["skew_median_ms"] = skews_ms[skews_ms.size() / 2];
        state.counters["skew_max_ms"] = skews_ms.back();
        state.counters["in_window"] = in_window;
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
BENCHMARK(BM_QuilloraIdleClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_FfmpegIdleClock)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_QuilloraAvSync)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_QuilloraThroughputFullMotion)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();
BENCHMARK(BM_QuilloraDocument200MiB)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace
}  // namespace nimbrel::bench

BENCHMARK_MAIN();
