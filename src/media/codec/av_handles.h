// Owning handles for libav objects, and the error check for libav results.
#pragma once

#include <memory>
#include <string_view>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace nimbrel {

struct AvCodecContextDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct AvFrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct AvPacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwrContextDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

using AvCodecContextPtr = std::unique_ptr<AVCodecContext, AvCodecContextDeleter>;
using AvFramePtr = std::unique_ptr<AVFrame, AvFrameDeleter>;
using AvPacketPtr = std::unique_ptr<AVPacket, AvPacketDeleter>;
using SwrContextPtr = std::unique_ptr<SwrContext, SwrContextDeleter>;

// Allocating constructors; each throws "<call> failed, error=..." when out of memory.
AvFramePtr MakeAvFrame();
AvPacketPtr MakeAvPacket();

// Throws std::runtime_error "<step> failed, error=<libav's text>" when result < 0;
// returns result otherwise.
int CheckAv(int result, std::string_view step);

// libav's text for an error code (av_strerror).
std::string AvErrorText(int result);

}  // namespace nimbrel
