/*
 * Passes media from several sessions to one recorder while a single connection feeds it at a time.
 * A configuration call claims a free recording, frames count only from the current owner, and
 * Release frees it for the next claimant. Each method that reaches the recorder takes the mutex
 * first, since sessions run on threads of their own.
 */
#include "recording_sink.h"

namespace nimbrel::receiver {

// Either configuration call can claim through here. With no owner, connection 7 becomes it and
// gets true; connection 9 then gets false until 7 is released.
bool RecordingSink::Owns(std::uint64_t connection) {
    if (!owner_) {
        owner_ = connection;
    }
    return *owner_ == connection;
}

bool RecordingSink::VideoConfig(std::uint64_t connection, std::uint32_t width, std::uint32_t height,
                                std::span<const std::uint8_t> sps,
                                std::span<const std::uint8_t> pps) {
    MutexLock lock(mutex_);
    if (!Owns(connection)) {
        return false;
    }
    recorder_.OnVideoConfig(width, height, sps, pps);
    return true;
}

bool RecordingSink::AudioConfig(std::uint64_t connection, std::uint32_t sample_rate_hz,
                                std::uint16_t channels,
                                std::span<const std::uint8_t> decoder_config) {
    MutexLock lock(mutex_);
    if (!Owns(connection)) {
        return false;
    }
    recorder_.OnAudioConfig(sample_rate_hz, channels, decoder_config);
    return true;
}

void RecordingSink::VideoFrame(std::uint64_t connection, std::int64_t pts_us, bool key_frame,
                               std::span<const std::uint8_t> bytes) {
    MutexLock lock(mutex_);
    // An empty owner_ equals no id, so a frame cannot claim the recording.
    if (owner_ == connection) {
        recorder_.OnVideoFrame(pts_us, key_frame, bytes);
    }
}

void RecordingSink::AudioFrame(std::uint64_t connection, std::int64_t pts_us,
                               std::span<const std::uint8_t> bytes) {
    MutexLock lock(mutex_);
    if (owner_ == connection) {
        recorder_.OnAudioFrame(pts_us, bytes);
    }
}

void RecordingSink::Release(std::uint64_t connection) {
    MutexLock lock(mutex_);
    if (owner_ == connection) {
        owner_.reset();
        // What it sent before the header must not become part of the next
        // sender's tracks.
        recorder_.DropPending();
    }
}

void RecordingSink::Finish() {
    MutexLock lock(mutex_);
    recorder_.Finish();
}

}  // namespace nimbrel::receiver
