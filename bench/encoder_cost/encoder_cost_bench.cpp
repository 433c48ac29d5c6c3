// What each software H.264 encoder costs, and what it gives, on the capture benchmark's
// content (the scrolling full-screen pattern of screen_animator.h) at 1920 x 1080, 60 fps,
// 8 Mbit/s constant, a key frame every 60 pictures: the same settings as a cast.
//
// No X server: the pictures are made in memory, so only the encoder and the copy into its
// picture are measured. Counters:
//   cpu_ms_per_frame  process CPU time (user + system) per picture of the encoding loop
//   psnr_db           mean PSNR (Y, U and V together) of the decoded pictures against the
//                     encoder's input
//   kbit_s            bit rate of what came out
// EncodeFlips: the cost of each picture of a black/white flip, the first P-frame apart.
// For instruction counts, which a busy machine does not disturb, run it under
//   valgrind --tool=callgrind --instr-atstart=no
// which then counts the encoding loop only, on every thread (libx264 runs its own).
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#else
#define CALLGRIND_START_INSTRUMENTATION
#define CALLGRIND_STOP_INSTRUMENTATION
#define CALLGRIND_DUMP_STATS
#endif

#include <algorithm>
#include <string>
#include <vector>

#include "h264_test_decoder.h"
#include "media/codec/h264_encoder.h"
#include "platform/linux/bgra_to_i420.h"
#include "recording_sink.h"
#include "screen_animator.h"

namespace nimbrel {
namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrameRate = 60;

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// The whole double-width pattern in I420, converted once; a frame is a crop of it (the
// scroll step is even, so the chroma samples line up).
struct Pattern {
    Pattern() : picture{2 * kWidth, kHeight, {}, {}, {}} {
        std::vector<uint8_t> bgra(size_t{2 * kWidth} * kHeight * 4);
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < 2 * kWidth; ++x) {
                bench::PatternPixel(x, y, kHeight, &bgra[(size_t(y) * 2 * kWidth + x) * 4]);
            }
        }
        picture.y.resize(size_t{2 * kWidth} * kHeight);
        picture.u.resize(picture.y.size() / 4);
        picture.v.resize(picture.y.size() / 4);
        const I420Planes planes{picture.y.data(), picture.u.data(), picture.v.data(),
                                2 * kWidth,       kWidth,           kWidth};
        ConvertBgraToI420Bt601(bgra.data(), 2 * kWidth * 4, 2 * kWidth, kHeight, planes);
    }

    // Copies the frame's crop into planes of a kWidth x kHeight picture.
    void CopyFrame(int frame, const I420Planes& to) const {
        const int offset = bench::kScrollPixels * (frame + 1) % kWidth;
        for (int row = 0; row < kHeight; ++row) {
            std::copy_n(&picture.y[size_t(row) * 2 * kWidth + offset], kWidth,
                        to.y + ptrdiff_t{to.stride_y} * row);
        }
        for (int row = 0; row < kHeight / 2; ++row) {
            std::copy_n(&picture.u[size_t(row) * kWidth + offset / 2], kWidth / 2,
                        to.u + ptrdiff_t{to.stride_u} * row);
            std::copy_n(&picture.v[size_t(row) * kWidth + offset / 2], kWidth / 2,
                        to.v + ptrdiff_t{to.stride_v} * row);
        }
    }

    testing::I420Picture Frame(int frame) const {
        testing::I420Picture out{kWidth, kHeight, {}, {}, {}};
        out.y.resize(size_t{kWidth} * kHeight);
        out.u.resize(out.y.size() / 4);
        out.v.resize(out.y.size() / 4);
        CopyFrame(frame,
                  {out.y.data(), out.u.data(), out.v.data(), kWidth, kWidth / 2, kWidth / 2});
        return out;
    }

    testing::I420Picture picture;
};

const Pattern& SharedPattern() {
    static const Pattern pattern;
    return pattern;
}

// Mean PSNR of every picture the events decode to, against frame 0, 1, 2, ...
double MeanPsnr(const std::vector<testing::SinkEvent>& events, const Pattern& pattern) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
    AvCodecContextPtr decoder(avcodec_alloc_context3(codec));
    decoder->flags |= AV_CODEC_FLAG_LOW_DELAY;
    CheckAv(avcodec_open2(decoder.get(), codec, nullptr), "avcodec_open2");
    AvPacketPtr packet = MakeAvPacket();
    AvFramePtr frame = MakeAvFrame();
    double sum = 0;
    int pictures = 0;
    std::vector<uint8_t> unit;
    for (const testing::SinkEvent& event : events) {
        if (event.isConfig) {
            unit = event.config.sps;
            unit.insert(unit.end(), event.config.pps.begin(), event.config.pps.end());
            continue;
        }
        unit.insert(unit.end(), event.packet.data.begin(), event.packet.data.end());
        CheckAv(av_new_packet(packet.get(), static_cast<int>(unit.size())), "av_new_packet");
        std::copy(unit.begin(), unit.end(), packet->data);
        unit.clear();
        CheckAv(avcodec_send_packet(decoder.get(), packet.get()), "avcodec_send_packet");
        av_packet_unref(packet.get());
        while (avcodec_receive_frame(decoder.get(), frame.get()) == 0) {
            testing::I420Picture decoded{kWidth, kHeight, {}, {}, {}};
            for (int plane = 0; plane < 3; ++plane) {
                const int width = plane == 0 ? kWidth : kWidth / 2;
                const int height = plane == 0 ? kHeight : kHeight / 2;
                std::vector<uint8_t>& into =
                    plane == 0 ? decoded.y : (plane == 1 ? decoded.u : decoded.v);
                for (int row = 0; row < height; ++row) {
                    const uint8_t* from =
                        frame->data[plane] + ptrdiff_t{frame->linesize[plane]} * row;
                    into.insert(into.end(), from, from + width);
                }
            }
            sum += testing::Psnr(decoded, pattern.Frame(pictures));
            ++pictures;
        }
    }
    return pictures > 0 ? sum / pictures : 0;
}

void EncodeScrollingPattern(benchmark::State& state, const char* encoderName) {
    const int frames = static_cast<int>(state.range(0));
    const Pattern& pattern = SharedPattern();
    for (auto _ : state) {
        testing::RecordingSink sink;
        H264Encoder encoder(&sink, {encoderName});
        encoder.Configure({kWidth, kHeight, kFrameRate, 8'000'000, 60});
        const double before = ProcessCpuSeconds();
        CALLGRIND_START_INSTRUMENTATION;
        for (int frame = 0; frame < frames; ++frame) {
            pattern.CopyFrame(frame, encoder.BeginPicture());
            encoder.EncodePicture(1'000'000 + int64_t{frame} * 1'000'000 / kFrameRate);
        }
        encoder.Drain();
        CALLGRIND_STOP_INSTRUMENTATION;
        const double cpuSeconds = ProcessCpuSeconds() - before;
        const std::vector<testing::SinkEvent> events = sink.Events();
        size_t bytes = 0;
        for (const testing::SinkEvent& event : events) {
            bytes += event.packet.data.size();
        }
        state.counters["cpu_ms_per_frame"] = cpuSeconds * 1000 / frames;
        state.counters["kbit_s"] = double(bytes) * 8 / 1000 / (double(frames) / kFrameRate);
        state.counters["psnr_db"] = MeanPsnr(events, pattern);
    }
}

// CPU time and minor page faults of the process since the last call.
struct CostMeter {
    struct Cost {
        double cpuMillis = 0;
        long minorFaults = 0;
    };
    Cost Take() {
        rusage now{};
        getrusage(RUSAGE_SELF, &now);
        const double cpu = double(now.ru_utime.tv_sec + now.ru_stime.tv_sec) * 1000 +
                           double(now.ru_utime.tv_usec + now.ru_stime.tv_usec) / 1000;
        const Cost cost{cpu - lastCpuMillis, now.ru_minflt - lastMinorFaults};
        lastCpuMillis = cpu;
        lastMinorFaults = now.ru_minflt;
        return cost;
    }
    double lastCpuMillis = 0;
    long lastMinorFaults = 0;
};

// The flip benchmark's content as the encoder sees it: a black key frame, then the whole
// screen turning white and black again, one picture per flip. Counters: CPU and minor page
// faults of the key frame, of the first P-frame and the median of the later ones; then a
// requested key frame and the P-frame after it.
void EncodeFlips(benchmark::State& state, const char* encoderName) {
    constexpr int kPictures = 20;
    for (auto _ : state) {
        testing::RecordingSink sink;
        H264Encoder encoder(&sink, {encoderName});
        encoder.Configure({kWidth, kHeight, kFrameRate, 8'000'000, 60});
        CostMeter meter;
        meter.Take();
        std::vector<CostMeter::Cost> costs;
        for (int picture = 0; picture < kPictures; ++picture) {
            const I420Planes planes = encoder.BeginPicture();
            const uint8_t luma = picture % 2 == 1 ? 235 : 16;
            for (int row = 0; row < kHeight; ++row) {
                std::fill_n(planes.y + ptrdiff_t{planes.stride_y} * row, kWidth, luma);
            }
            for (int row = 0; row < kHeight / 2; ++row) {
                std::fill_n(planes.u + ptrdiff_t{planes.stride_u} * row, kWidth / 2, 128);
                std::fill_n(planes.v + ptrdiff_t{planes.stride_v} * row, kWidth / 2, 128);
            }
            if (picture == kPictures / 2) {
                encoder.RequestKeyFrame();
            }
            meter.Take();
            CALLGRIND_START_INSTRUMENTATION;
            encoder.EncodePicture(1'000'000 + int64_t{picture} * 250'000);
            CALLGRIND_STOP_INSTRUMENTATION;
            CALLGRIND_DUMP_STATS;
            costs.push_back(meter.Take());
        }
        std::vector<CostMeter::Cost> later(costs.begin() + 2, costs.begin() + kPictures / 2);
        std::sort(later.begin(), later.end(),
                  [](const auto& a, const auto& b) { return a.cpuMillis < b.cpuMillis; });
        state.counters["key_cpu_ms"] = costs[0].cpuMillis;
        state.counters["key_faults"] = double(costs[0].minorFaults);
        state.counters["first_p_cpu_ms"] = costs[1].cpuMillis;
        state.counters["first_p_faults"] = double(costs[1].minorFaults);
        state.counters["next_key_cpu_ms"] = costs[kPictures / 2].cpuMillis;
        state.counters["p_after_next_key_cpu_ms"] = costs[kPictures / 2 + 1].cpuMillis;
        state.counters["later_p_cpu_ms"] = later[later.size() / 2].cpuMillis;
        state.counters["later_p_faults"] = double(later[later.size() / 2].minorFaults);
    }
}

BENCHMARK_CAPTURE(EncodeFlips, libx264, "libx264")->Iterations(1)->Unit(benchmark::kMillisecond);

BENCHMARK_CAPTURE(EncodeScrollingPattern, libx264, "libx264")
    ->Arg(120)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(EncodeScrollingPattern, openh264, kOpenH264Candidate)
    ->Arg(120)
    ->Iterations(1)
    ->Unit(benchmark::kSecond);

}  // namespace
}  // namespace nimbrel

BENCHMARK_MAIN();
