/*
 * Forwards packets to the inner sink, raising audio timestamps that would repeat or run backwards.
 */
#include "media/monotonic_audio_sink.h"

#include <utility>

namespace nimbrel {

bool MonotonicAudioSink::OnPacket(MediaPacket packet) {
    if (packet.kind == MediaKind::kAudio) {
        // After 500, a pts of 480 becomes 501.
        if (last_audio_pts_ != 0 && last_audio_pts_ >= packet.pts) {
            packet.pts = last_audio_pts_ + 1;
        }
        last_audio_pts_ = packet.pts;
    }
    return inner_->OnPacket(std::move(packet));
}

}  // namespace nimbrel
