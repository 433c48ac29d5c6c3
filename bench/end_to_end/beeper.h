// Plays into the default PulseAudio sink without a break (silence between beeps) and
// says when each beep reaches the sink, on CLOCK_MONOTONIC.
#pragma once

#include <pulse/simple.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>

namespace nimbrel::bench {

class Beeper {
  public:
    // Connects to the server named by PULSE_SERVER (or the default one); throws
    // std::runtime_error when it cannot.
    Beeper();
    ~Beeper();  // stops and joins the thread
    Beeper(const Beeper&) = delete;
    Beeper& operator=(const Beeper&) = delete;

    // Starts a beep of 1 kHz for 100 ms with the next block written; returns the time its
    // first sample reaches the sink (the stream's latency after the write that holds it).
    // Throws std::runtime_error once the stream has failed.
    int64_t Beep();

  private:
    void Run();

    pa_simple* stream_ = nullptr;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool stop_ = false;                  // guarded by mutex_
    bool beep_requested_ = false;        // guarded by mutex_
    bool failed_ = false;                // guarded by mutex_
    std::optional<int64_t> beep_at_us_;  // guarded by mutex_: the answer to the request
    std::thread thread_;
};

}  // namespace nimbrel::bench
