/*
 * Turns negative libav results into exceptions carrying libav's own text, and sends failed frame
 * and packet allocations through that same check.
 */
#include "media/codec/av_handles.h"

#include <string>

#include "base/step_error.h"

extern "C" {
#include <libavutil/error.h>
}

namespace nimbrel {

std::string AvErrorText(int result) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    // The return value can be ignored: for an unknown code av_strerror still writes a generic
    // message.
    av_strerror(result, text, sizeof text);
    return text;
}

int CheckAv(int result, std::string_view step) {
    if (result < 0) {
        ThrowStepFailed(step, "error=" + AvErrorText(result));
    }
    return result;
}

AvFramePtr MakeAvFrame() {
    AvFramePtr frame(av_frame_alloc());
    if (!frame) {
        // AVERROR(ENOMEM) is negative, so CheckAv throws here and a null frame is never returned.
        CheckAv(AVERROR(ENOMEM), "av_frame_alloc");
    }
    return frame;
}

AvPacketPtr MakeAvPacket() {
    AvPacketPtr packet(av_packet_alloc());
    if (!packet) {
        CheckAv(AVERROR(ENOMEM), "av_packet_alloc");
    }
    return packet;
}

}  // namespace nimbrel
