// Cuts 1 GiB of a cast link's traffic (100 KiB video frames between small
// audio, PING and PONG frames) out of 64 KiB reads, and copies the same bytes in
// the same 64 KiB pieces with memcpy as the bandwidth to compare against.
//
//   build/release/bench/frame_accumulator/frame_accumulator_bench
#include <benchmark/benchmark.h>

#include <cstring>
#include <span>
#include <vector>

#include "protocol/frame_accumulator.h"

namespace {

using nimbrel::protocol::EncodeFrame;
using nimbrel::protocol::FrameAccumulator;
using nimbrel::protocol::FrameHeader;
using nimbrel::protocol::MessageType;

constexpr std::size_t kReadSize = 64 * 1024;
constexpr std::size_t kVideoFrameSize = 100 * 1024;
constexpr std::size_t kAudioFrameSize = 400;
constexpr std::size_t kStreamBytes = std::size_t{1} << 30;
constexpr int kVideoFramesPerPattern = 160;  // about 16 MiB, more than any cache

void AppendFrame(std::vector<std::uint8_t>& out, MessageType type, std::size_t size,
                 std::int32_t sequence) {
    const std::vector<std::uint8_t> payload(size, static_cast<std::uint8_t>(sequence));
    const FrameHeader header{type, 0, 1, sequence, 0, static_cast<std::uint32_t>(size)};
    const auto frame = EncodeFrame(header, payload);
    out.insert(out.end(), frame.begin(), frame.end());
}

// A run of whole frames, followed by a copy of its first read so that any read
// starting inside the run is contiguous; the run repeats to make 1 GiB.
struct Pattern {
    std::vector<std::uint8_t> bytes;
    std::size_t period = 0;
};

const Pattern& MixedFrames() {
    static const Pattern pattern = [] {
        Pattern p;
        std::int32_t sequence = 0;
        for (int i = 0; i < kVideoFramesPerPattern; ++i) {
            AppendFrame(p.bytes, MessageType::kVideoFrame, kVideoFrameSize, sequence++);
            for (int k = 0; k < 3; ++k) {
                AppendFrame(p.bytes, MessageType::kAudioFrame, kAudioFrameSize, sequence++);
            }
            AppendFrame(p.bytes, i % 2 == 0 ? MessageType::kPing : MessageType::kPong, 0,
                        sequence++);
        }
        p.period = p.bytes.size();
        p.bytes.insert(p.bytes.end(), p.bytes.begin(), p.bytes.begin() + kReadSize);
        return p;
    }();
    return pattern;
}

void BM_FrameAccumulator(benchmark::State& state) {
    const Pattern& pattern = MixedFrames();
    std::size_t frames = 0;
    for (auto _ : state) {
        FrameAccumulator accumulator;
        std::size_t pos = 0;
        for (std::size_t done = 0; done < kStreamBytes; done += kReadSize) {
            const auto completed =
                accumulator.Append(std::span(pattern.bytes).subspan(pos, kReadSize));
            frames += completed.size();
            benchmark::DoNotOptimize(completed.data());
            pos = (pos + kReadSize) % pattern.period;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
    state.counters["frames/s"] =
        benchmark::Counter(static_cast<double>(frames), benchmark::Counter::kIsRate);
}

void BM_Memcpy(benchmark::State& state) {
    const Pattern& pattern = MixedFrames();
    // One read-sized target, reused: it stays in cache, so this is the best a
    // single copy of every byte can do.
    std::vector<std::uint8_t> target(kReadSize);
    for (auto _ : state) {
        std::size_t pos = 0;
        for (std::size_t done = 0; done < kStreamBytes; done += kReadSize) {
            std::memcpy(target.data(), pattern.bytes.data() + pos, kReadSize);
            benchmark::ClobberMemory();
            pos = (pos + kReadSize) % pattern.period;
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kStreamBytes));
}

BENCHMARK(BM_FrameAccumulator)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
