#include "media/monotonic_audio_sink.h"

#include <utility>

namespace nimbrel {

bool MonotonicAudioSink::OnPacket(MediaPacket packet) {
    if (packet.kind == MediaKind::Audio) {
        if (lastAudioPts_ != 0 && lastAudioPts_ >= packet.pts) {
            packet.pts = lastAudioPts_ + 1;
        }
        lastAudioPts_ = packet.pts;
    }
    return inner_->OnPacket(std::move(packet));
}

}  // namespace nimbrel
