/*
 * A thread of its own takes a snapshot of the receiver's status about once a second and prints the
 * change since the previous one. The destructor sets the stop flag under the mutex, wakes the
 * thread and joins it, so the status object must outlive this one.
 */
#include "status_line.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace nimbrel::receiver {

StatusLine::StatusLine(const ReceiverStatus& status) : status_(status) {
    thread_ = std::thread([this] { Run(); });
}

StatusLine::~StatusLine() {
    {
        MutexLock lock(mutex_);
        stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void StatusLine::Run() {
    const bool terminal = isatty(STDERR_FILENO) == 1;
    StatusSnapshot last = status_.Snapshot();
    MutexLock lock(mutex_);
    while (!lock.WaitFor(wake_, std::chrono::seconds(1), [this] {
        mutex_.AssertHeld();
        return stop_;
    })) {
        const StatusSnapshot now = status_.Snapshot();
        // The baseline moves on while no sender is connected, so a new connection's first line
        // does not count from an old snapshot.
        if (!now.connected) {
            last = now;
            continue;
        }
        const auto fps = static_cast<double>(now.video_frames - last.video_frames);
        // 250,000 bytes since the last snapshot print as 2000 kbit/s; the wait counts as exactly
        // one second.
        const auto kbps = static_cast<double>(now.video_bytes - last.video_bytes) * 8.0 / 1000.0;
        const std::string latency =
            now.latency_us >= 0 ? std::to_string(now.latency_us / 1000) + " ms" : "n/a";
        std::fprintf(stderr, "%s%s  %ux%u  %.0f fps  %.0f kbit/s  audio %s (%llu/s)  latency %s%s",
                     terminal ? "\r\033[K" : "", now.sender.c_str(), now.width, now.height, fps,
                     kbps, now.audio_configured ? "on" : "off",
                     static_cast<unsigned long long>(now.audio_frames - last.audio_frames),
                     latency.c_str(), terminal ? "" : "\n");
        std::fflush(stderr);
        last = now;
    }
}

}  // namespace nimbrel::receiver
