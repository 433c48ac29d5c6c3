/*
 * Plays a tone on request through a PulseAudio stream and tells the caller when it will be heard.
 * A thread started by the constructor writes short blocks one after another, silence when no tone
 * is due, so the stream keeps running between beeps. Beep() leaves a request under the mutex and
 * sleeps until that thread has queued the tone's first block and stored its predicted time, or a
 * write has failed.
 */
#include "beeper.h"

#include <pulse/error.h>

#include <cmath>
#include <numbers>
#include <stdexcept>
#include <string>
#include <vector>

#include "base/monotonic_clock.h"

namespace nimbrel::bench {
namespace {

constexpr uint32_t kRateHz = 48000;
constexpr std::size_t kBlockFrames = kRateHz / 200;  // 5 ms
constexpr std::size_t kBeepBlocks = 20;              // 100 ms
constexpr uint32_t kTargetLatencyUs = 100'000;       // deep enough not to run dry on a busy machine

}  // namespace

Beeper::Beeper() {
    const pa_sample_spec spec{PA_SAMPLE_S16LE, kRateHz, 1};
    pa_buffer_attr attributes{};
    attributes.maxlength = static_cast<uint32_t>(-1);
    // 100 ms of 16-bit mono is 9600 bytes, or 20 blocks; the fields set to -1 are left to the
    // server's defaults.
    attributes.tlength = static_cast<uint32_t>(pa_usec_to_bytes(kTargetLatencyUs, &spec));
    attributes.prebuf = static_cast<uint32_t>(-1);
    attributes.minreq = static_cast<uint32_t>(-1);
    attributes.fragsize = static_cast<uint32_t>(-1);
    int error = 0;
    stream_ = pa_simple_new(nullptr, "bench", PA_STREAM_PLAYBACK, nullptr, "beeps", &spec, nullptr,
                            &attributes, &error);
    if (stream_ == nullptr) {
        throw std::runtime_error(std::string("cannot play: ") + pa_strerror(error));
    }
    thread_ = std::thread([this] { Run(); });
}

Beeper::~Beeper() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // The thread may still be inside a write, so the stream can be freed only after the join.
    thread_.join();
    pa_simple_free(stream_);
}

int64_t Beeper::Beep() {
    std::unique_lock lock(mutex_);
    // Drops the previous beep's time, which would otherwise end the wait below at once.
    beep_at_us_.reset();
    beep_requested_ = true;
    changed_.wait(lock, [this] { return beep_at_us_.has_value() || failed_; });
    if (failed_) {
        throw std::runtime_error("the beeps could not be played");
    }
    return *beep_at_us_;
}

void Beeper::Run() {
    const std::vector<int16_t> silence(kBlockFrames, 0);
    std::vector<int16_t> tone(kBlockFrames * kBeepBlocks);
    for (std::size_t i = 0; i < tone.size(); ++i) {
        tone[i] = static_cast<int16_t>(
            16000 * std::sin(2 * std::numbers::pi * 1000 * static_cast<double>(i) / kRateHz));
    }
    std::size_t beep_block = kBeepBlocks;  // none playing
    while (true) {
        bool starts = false;
        {
            std::lock_guard lock(mutex_);
            if (stop_) {
                return;
            }
            // A request made during a tone stays pending until its last block is written, so tones
            // never overlap.
            if (beep_requested_ && beep_block == kBeepBlocks) {
                beep_requested_ = false;
                beep_block = 0;
                starts = true;
            }
        }
        const int16_t* block =
            beep_block < kBeepBlocks ? tone.data() + beep_block * kBlockFrames : silence.data();
        int error = 0;
        // Blocks while the stream's buffer is full, which paces the loop.
        if (pa_simple_write(stream_, block, kBlockFrames * sizeof(int16_t), &error) < 0) {
            std::lock_guard lock(mutex_);
            failed_ = true;
            changed_.notify_all();
            return;
        }
        if (starts) {
            // Everything written so far plays after the latency; the beep's block is the
            // last one written.
            const pa_usec_t latency_us = pa_simple_get_latency(stream_, &error);
            const int64_t block_us = 1'000'000 * static_cast<int64_t>(kBlockFrames) / kRateHz;
            std::lock_guard lock(mutex_);
            // With a latency of 100,000 us, the 5,000 us block just written starts 95,000 us from
            // now.
            beep_at_us_ = MonotonicMicros() + static_cast<int64_t>(latency_us) - block_us;
            changed_.notify_all();
        }
        beep_block += beep_block < kBeepBlocks ? 1 : 0;
    }
}

}  // namespace nimbrel::bench
