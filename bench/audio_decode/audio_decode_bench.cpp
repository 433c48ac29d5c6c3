// What the audio thread and the screen-view decoder cost.
//
//   AacEncodeOneMinute      CPU time to resample and encode one minute of 44.1 kHz float
//                           stereo delivered in 10 ms chunks (the encoder alone).
//   PulseCaptureAndEncode   a PulseAudioCapture recording a private PulseAudio daemon's
//                           null sink for 5 s; counter cpu_s_per_min = process CPU seconds
//                           (capture thread, libpulse, encoder) per minute of audio.
//   Decode1080pFrame        AvPictureDecoder on a 1920x1080 libx264 stream: H.264 decode plus
//                           the BT.709 conversion to BGRA, per frame; CPU time of the whole
//                           process, so the decoder's slice threads count.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>
#include <vector>

#include "../../tests/audio/pulse_server.h"
#include "../../tests/support/h264_stream.h"
#include "media/codec/aac_encoder.h"
#include "media/codec/av_picture_decoder.h"
#include "platform/linux/pulse_audio_capture.h"

namespace nimbrel {
namespace {

double ProcessCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

void AacEncodeOneMinute(benchmark::State& state) {
    constexpr size_t kChunkFrames = 441;
    std::vector<float> chunk(kChunkFrames * 2);
    for (size_t i = 0; i < kChunkFrames; ++i) {
        chunk[2 * i] = chunk[2 * i + 1] =
            static_cast<float>(0.4 * std::sin(2 * std::numbers::pi * 1000 * double(i) / 44100));
    }
    NullSink sink;
    for (auto _ : state) {
        AacEncoder encoder(&sink);
        encoder.Configure({44100, 2, PcmSampleFormat::kF32}, {});
        for (int i = 0; i < 6000; ++i) {
            encoder.PushPcm({reinterpret_cast<const uint8_t*>(chunk.data()), kChunkFrames,
                             1'000'000 + int64_t{i} * 10'000});
        }
        encoder.Drain();
    }
}
BENCHMARK(AacEncodeOneMinute)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void PulseCaptureAndEncode(benchmark::State& state) {
    testing::PulseServer server;
    if (!testing::PulseServer::Available() || !server.Start()) {
        state.SkipWithError("no PulseAudio daemon could be started");
        return;
    }
    constexpr double kSeconds = 5.0;
    double cpuSeconds = 0;
    for (auto _ : state) {
        NullSink sink;
        PulseAudioCapture capture(&sink, server.address());
        const double before = ProcessCpuSeconds();
        capture.Start();
        std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
        capture.Stop();
        cpuSeconds += ProcessCpuSeconds() - before;
    }
    state.counters["cpu_s_per_min"] = cpuSeconds / double(state.iterations()) * (60.0 / kSeconds);
}
BENCHMARK(PulseCaptureAndEncode)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

void Decode1080pFrame(benchmark::State& state) {
    const testing::H264Stream stream = testing::EncodeFlatStream(1920, 1080, 30, 30, 128, true);
    size_t pictures = 0;
    AvPictureDecoder decoder([&](uint32_t, uint32_t, uint32_t, const uint8_t*) { ++pictures; });
    protocol::ScreenViewConfig config;
    config.width = stream.config.width;
    config.height = stream.config.height;
    config.sps = stream.config.sps;
    config.pps = stream.config.pps;
    decoder.Configure(config);
    size_t next = 0;
    for (auto _ : state) {
        const MediaPacket& packet = stream.packets[next];
        decoder.Decode(packet.data.data(), packet.data.size(), static_cast<uint64_t>(packet.pts),
                       packet.key_frame);
        next = (next + 1) % stream.packets.size();
    }
    if (pictures != static_cast<size_t>(state.iterations())) {
        state.SkipWithError("a frame did not decode");
    }
}
BENCHMARK(Decode1080pFrame)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

}  // namespace
}  // namespace nimbrel

BENCHMARK_MAIN();
