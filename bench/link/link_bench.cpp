// Cast link throughput and sink-call cost over loopback, plain and TLS.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/monotonic_clock.h"
#include "net/link_client.h"
#include "net/plain_transport.h"
#include "net/tcp_listener.h"
#include "net/tls_server_context.h"
#include "net/tls_transport.h"
#include "protocol/frame_accumulator.h"
#include "protocol/session_messages.h"

namespace nimbrel {
namespace {

using protocol::MessageType;

constexpr const char* kAddress = "127.0.4.200";
constexpr std::size_t kVideoFrameBytes = 100 * 1024;
constexpr std::size_t kAudioFrameBytes = 400;

// Built once, on first use, and shared by both ends: Connect pins the fingerprint of the same
// context that Accept serves with, so the two must keep coming from here.
const TlsServerContext& ServerContext() {
    static const TlsServerContext context = [] {
        std::string dir = (std::filesystem::temp_directory_path() / "link-bench-XXXXXX").string();
        // mkdtemp replaces the six X's inside dir itself, so from here on dir names a new, empty
        // directory.
        if (::mkdtemp(dir.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        TlsServerContext made = TlsServerContext::LoadOrCreate(dir, "link bench");
        std::filesystem::remove_all(dir);
        return made;
    }();
    return context;
}

// A receiver that answers the handshake and then reads everything, counting
// media frames and their delay since the sink call (the pts is the media clock
// at the call).
class DrainingReceiver {
  public:
    explicit DrainingReceiver(bool tls) : tls_(tls), listener_(kAddress, tls ? 48211 : 48210) {}
    ~DrainingReceiver() { Stop(); }

    // Returns a link whose handshake is complete and whose traffic is already being drained. The
    // caller must keep this receiver alive while the reader thread runs, as that thread works on
    // its members.
    std::unique_ptr<LinkClient> Connect() {
        LinkClientConfig config;
        config.target = LinkTarget(kAddress, listener_.Port());
        config.tls = tls_;
        if (tls_) {
            config.pinned_fingerprint = ServerContext().Fingerprint();
        }
        auto link = std::make_unique<LinkClient>(config);
        // The receiving side needs its own thread, because this one drives the sender's side of
        // the same handshake.
        auto accepted = std::async(std::launch::async, [this] { Accept(); });
        link->Connect();
        // Waits until connection_ is set and both replies are sent, and rethrows whatever Accept
        // threw. Only then may the reader start, so two threads never receive on the connection at
        // once.
        accepted.get();
        reader_ = std::thread([this] { Drain(); });
        return link;
    }

    // Closing comes first because the reader may be blocked in Receive; joining first could wait
    // forever. The benchmarks call this before reading totals, and the destructor calls it again,
    // when there is no longer a thread to join.
    void Stop() {
        if (connection_) {
            connection_->Close();
        }
        if (reader_.joinable()) {
            reader_.join();
        }
    }

    // Atomic because BM_Burst polls the frame count while the reader thread is still adding to it.
    std::atomic<std::int64_t> media_frames{0};
    std::atomic<std::int64_t> media_bytes{0};
    std::atomic<std::int64_t> last_pts{-1};
    std::atomic<std::int64_t> delay_sum_us{0};
    std::atomic<std::int64_t> delay_max_us{0};

  private:
    void Accept() {
        UniqueFd socket = listener_.Accept(5000);
        if (tls_) {
            connection_ = std::make_unique<TlsTransport>(std::move(socket), ServerContext(), 5000);
        } else {
            connection_ = std::make_unique<PlainTransport>(std::move(socket));
        }
        std::vector<std::uint8_t> buffer(65536);
        protocol::FrameAccumulator accumulator;
        int answered = 0;
        // The handshake is over after two frames, however the reads split or join them: a hello
        // gets its acknowledgement, anything else a start acknowledgement.
        while (answered < 2) {
            const std::int32_t count = connection_->Receive(buffer);
            if (count <= 0) {
                throw std::runtime_error("sender went away during the handshake");
            }
            for (const auto& frame : accumulator.Append(std::span(buffer.data(), count))) {
                const bool hello = frame.header.type == MessageType::kHello;
                Reply(hello ? MessageType::kHelloAck : MessageType::kStartAck,
                      hello ? protocol::BuildHelloAck(0) : std::vector<std::uint8_t>{});
                ++answered;
            }
        }
    }

    void Reply(MessageType type, const std::vector<std::uint8_t>& payload) {
        protocol::FrameHeader header;
        header.type = type;
        header.payload_length = static_cast<std::uint32_t>(payload.size());
        connection_->Send(protocol::EncodeFrame(header, payload));
    }

    void Drain() {
        std::vector<std::uint8_t> buffer(65536);
        protocol::FrameAccumulator accumulator;
        // Close can make Receive or Send throw on this thread, and an exception leaving a thread
        // function would end the whole program.
        try {
            for (;;) {
                const std::int32_t count = connection_->Receive(buffer);
                if (count == 0) {
                    return;
                }
                // Unlike in the handshake, a negative count is not an end here; only zero ends the
                // loop.
                if (count < 0) {
                    continue;
                }
                for (const auto& frame : accumulator.Append(std::span(buffer.data(), count))) {
                    const auto type = frame.header.type;
                    // Answered from the reader thread, then dropped by the media check below, so
                    // pings do not enter the totals.
                    if (type == MessageType::kPing) {
                        Reply(MessageType::kPong, {});
                    }
                    if (type != MessageType::kVideoFrame && type != MessageType::kAudioFrame) {
                        continue;
                    }
                    // Meaningful only because Packet stamps the pts from this same clock in the
                    // same process.
                    const std::int64_t delay_us = MonotonicMicros() - frame.header.pts_us;
                    media_frames += 1;
                    media_bytes += static_cast<std::int64_t>(frame.payload.size() + 32);
                    delay_sum_us += delay_us;
                    std::int64_t max = delay_max_us.load();
                    // A failed exchange reloads max, so the loop ends once the value is stored or
                    // a larger one is found.
                    while (delay_us > max && !delay_max_us.compare_exchange_weak(max, delay_us)) {
                    }
                    last_pts = frame.header.pts_us;
                }
            }
        } catch (const std::exception&) {
            // Closed by Stop.
        }
    }

    bool tls_;
    TcpListener listener_;
    std::unique_ptr<StreamTransport> connection_;
    std::thread reader_;
};

MediaPacket Packet(MediaKind kind, std::size_t bytes, bool key_frame = false) {
    MediaPacket packet;
    packet.kind = kind;
    // Taken before the payload is filled, so the measured delay also includes writing those bytes.
    packet.pts = MonotonicMicros();
    packet.key_frame = key_frame;
    packet.data.assign(bytes, 0x5A);
    return packet;
}

// A real-time cast: 60 video frames of 100 KiB and 47 AAC frames per second,
// paced as an encoder would deliver them. Reports what reached the receiver
// and how long frames took from the sink call to the receiver.
void BM_PacedCast(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    DrainingReceiver receiver(tls);
    const auto link = receiver.Connect();
    // Integer division gives 16666 us, so 60 frames span 999,960 us. Audio falls due at 0, 21,333
    // and so on up to 981,318 us, which makes 47 audio frames in an iteration that keeps to
    // schedule.
    const auto video_period = std::chrono::microseconds(1'000'000 / 60);
    const auto audio_period = std::chrono::microseconds(21'333);
    std::int64_t sent = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        auto next_video = start;
        auto next_audio = start;
        int video_sent = 0;
        while (video_sent < 60) {
            const auto now = std::chrono::steady_clock::now();
            if (now >= next_video) {
                link->OnPacket(Packet(MediaKind::kVideo, kVideoFrameBytes, video_sent % 60 == 0));
                // Advanced from the previous due time, not from now, so a late wake-up is caught
                // up and does not shift the frames after it.
                next_video += video_period;
                ++video_sent;
                ++sent;
            }
            if (now >= next_audio) {
                link->OnPacket(Packet(MediaKind::kAudio, kAudioFrameBytes));
                next_audio += audio_period;
                ++sent;
            }
            // Also runs after the 60th frame, so the iteration lasts until the next frame would be
            // due and the following one starts on the beat.
            std::this_thread::sleep_until(std::min(next_video, next_audio));
        }
    }
    // The counters are read only after Stop has joined the reader, so the totals below can no
    // longer change.
    link->Disconnect();
    receiver.Stop();
    const double frames = static_cast<double>(receiver.media_frames.load());
    state.counters["frames_per_s"] = benchmark::Counter(frames, benchmark::Counter::kIsRate);
    state.counters["bytes_per_s"] =
        benchmark::Counter(static_cast<double>(receiver.media_bytes.load()),
                           benchmark::Counter::kIsRate, benchmark::Counter::kIs1024);
    // The share of queued packets that arrived: on schedule, three iterations send 3 * (60 + 47) =
    // 321.
    state.counters["delivered"] = frames / static_cast<double>(sent);
    state.counters["mean_delay_us"] = frames > 0 ? receiver.delay_sum_us.load() / frames : 0;
    state.counters["max_delay_us"] = static_cast<double>(receiver.delay_max_us.load());
}
// The loop mostly sleeps, so the rates must be divided by wall time; CPU time would make them far
// too high. Three fixed iterations take about three seconds.
BENCHMARK(BM_PacedCast)
    ->ArgName("tls")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

// As fast as the link carries them: bursts of 40 video frames of 100 KiB and
// 40 audio frames (within the queue's 120 messages and 8 MiB), each burst
// waited for at the receiver.
void BM_Burst(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    DrainingReceiver receiver(tls);
    const auto link = receiver.Connect();
    // One burst is 80 messages and 40 * (102,400 + 400) = 4,112,000 payload bytes, about 3.9 MiB.
    // Raising it must respect the queue limits above.
    constexpr int kBurst = 40;
    for (auto _ : state) {
        // Read before the first send; otherwise frames that arrive early would be counted in the
        // baseline and the wait below would never finish.
        const std::int64_t before = receiver.media_frames.load();
        for (int i = 0; i < kBurst; ++i) {
            link->OnPacket(Packet(MediaKind::kVideo, kVideoFrameBytes));
            link->OnPacket(Packet(MediaKind::kAudio, kAudioFrameBytes));
        }
        // Needs every frame of the burst to arrive: a single dropped one would leave this loop
        // spinning.
        while (receiver.media_frames.load() < before + 2 * kBurst) {
            std::this_thread::yield();
        }
    }
    link->Disconnect();
    receiver.Stop();
    state.SetItemsProcessed(state.iterations() * 2 * kBurst);
    // The 64 is the 32 that Drain adds per frame, for two frames. A pair counts as 102,864 bytes,
    // a burst as 4,114,560.
    state.SetBytesProcessed(state.iterations() * kBurst *
                            static_cast<std::int64_t>(kVideoFrameBytes + kAudioFrameBytes + 64));
}
BENCHMARK(BM_Burst)->ArgName("tls")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The cost of one sink call on a connected link whose receiver keeps up: the
// call only queues; it never waits for the network.
void BM_SinkCall(benchmark::State& state) {
    const bool tls = state.range(0) != 0;
    DrainingReceiver receiver(tls);
    const auto link = receiver.Connect();
    for (auto _ : state) {
        // Built before the clock starts, so allocating and filling 100 KiB is not charged to the
        // call.
        MediaPacket packet = Packet(MediaKind::kVideo, kVideoFrameBytes);
        const auto start = std::chrono::steady_clock::now();
        const bool accepted = link->OnPacket(std::move(packet));
        const auto stop = std::chrono::steady_clock::now();
        benchmark::DoNotOptimize(accepted);
        state.SetIterationTime(std::chrono::duration<double>(stop - start).count());
    }
    link->Disconnect();
    receiver.Stop();
}
// Manual time makes the benchmark use the span given to SetIterationTime; without it the packet's
// construction would be counted as well.
BENCHMARK(BM_SinkCall)->ArgName("tls")->Arg(0)->Arg(1)->UseManualTime();

}  // namespace
}  // namespace nimbrel

BENCHMARK_MAIN();
