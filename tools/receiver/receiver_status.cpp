/*
 * Keeps one mutex-guarded snapshot that each event call updates in place and Snapshot copies out
 * whole, so a reader never sees a half-made change.
 */
#include "receiver_status.h"

namespace nimbrel::receiver {

void ReceiverStatus::Connected(const std::string& sender) {
    MutexLock lock(mutex_);
    const std::uint64_t frames = state_.video_frames;
    const std::uint64_t bytes = state_.video_bytes;
    const std::uint64_t audio = state_.audio_frames;
    // Clears the last cast's size, audio flag and latency (back to -1); after 100 frames, the new
    // cast's first one counts as 101.
    state_ = StatusSnapshot{};
    // The counters only grow, so the status line's rates stay right across casts.
    state_.video_frames = frames;
    state_.video_bytes = bytes;
    state_.audio_frames = audio;
    state_.connected = true;
    state_.sender = sender;
}

void ReceiverStatus::Disconnected() {
    MutexLock lock(mutex_);
    // Sender, size and latency stay readable until the next Connected.
    state_.connected = false;
}

void ReceiverStatus::VideoConfigured(std::uint32_t width, std::uint32_t height) {
    MutexLock lock(mutex_);
    state_.width = width;
    state_.height = height;
}

void ReceiverStatus::AudioConfigured() {
    MutexLock lock(mutex_);
    state_.audio_configured = true;
}

void ReceiverStatus::VideoFrame(std::uint64_t bytes, std::int64_t latency_us) {
    MutexLock lock(mutex_);
    ++state_.video_frames;
    state_.video_bytes += bytes;
    state_.latency_us = latency_us;
}

void ReceiverStatus::AudioFrame() {
    MutexLock lock(mutex_);
    ++state_.audio_frames;
}

StatusSnapshot ReceiverStatus::Snapshot() const {
    MutexLock lock(mutex_);
    // The copy is made before the lock is released.
    return state_;
}

}  // namespace nimbrel::receiver
