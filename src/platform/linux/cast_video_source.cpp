/*
 * Picks the way a display is captured and returns the source together with a label for the chosen
 * way. The shared-memory capture is used when the X server supports it, the display index resolves
 * to a monitor name and a probe of that monitor succeeds; otherwise X11Capture takes over.
 * Ownership of the X connection passes to the capture that is built.
 */
#include "platform/linux/cast_video_source.h"

#include <exception>
#include <utility>
#include <vector>

#include "media/media_log.h"
#include "platform/linux/monitors.h"
#include "platform/linux/x11_capture.h"
#include "platform/linux/x11_shm_capture.h"

namespace nimbrel {
namespace {

// The RandR name of the display at this index; empty (with the reason in `error`) when
// the monitors cannot be listed, empty without a reason when the index is not among them.
std::string DisplayName(const XcbConnection& connection, std::uint32_t display_index,
                        std::string& error) {
    try {
        const std::vector<MonitorEntry> monitors = EnumerateMonitors(connection);
        for (const MonitorEntry& monitor : monitors) {
            if (monitor.index == display_index) {
                return monitor.device_name;
            }
        }
    } catch (const std::exception& failure) {
        error = failure.what();
    }
    return {};
}

}  // namespace

CastVideoSource CreateCastVideoSource(CaptureSink* sink, std::uint32_t display_index,
                                      std::uint32_t frame_rate_fps, std::uint32_t bit_rate_bps) {
    // Stays null when the connection fails, which the overload below accepts.
    std::unique_ptr<XcbConnection> connection;
    try {
        connection = std::make_unique<XcbConnection>();
    } catch (const std::exception&) {
        // no X server answers: the compatible capture reports it from its thread
    }
    return CreateCastVideoSource(sink, display_index, frame_rate_fps, bit_rate_bps,
                                 std::move(connection));
}

CastVideoSource CreateCastVideoSource(CaptureSink* sink, std::uint32_t display_index,
                                      std::uint32_t frame_rate_fps, std::uint32_t bit_rate_bps,
                                      std::unique_ptr<XcbConnection> connection) {
    // A missing connection or missing support leads to the fallback without a log line.
    if (connection && SupportsFastCapture(*connection)) {
        std::string reason;
        const std::string name = DisplayName(*connection, display_index, reason);
        // An empty name skips the probe; if the index matched no monitor, reason is still empty at
        // the log line below.
        if (!name.empty() && ProbeShmCapture(*connection, name, reason)) {
            VideoLog("快速抓屏(MIT-SHM + H.264 编码)");
            // The connection is moved after the probe has succeeded, so a failed probe leaves it
            // for the fallback.
            auto capture = std::make_unique<X11ShmCapture>(
                sink, VideoCaptureOptions{display_index, frame_rate_fps, bit_rate_bps},
                std::move(connection));
            return {std::make_unique<VideoSourceOf<X11ShmCapture>>(std::move(capture)),
                    kFastCaptureLabel};
        }
        VideoLog("快速抓屏不可用,退回 X11 GetImage:" + reason);
    }
    // connection may be null here, when no X server answered.
    auto capture = std::make_unique<X11Capture>(
        sink, X11CaptureOptions{display_index, frame_rate_fps, bit_rate_bps},
        std::move(connection));
    return {std::make_unique<VideoSourceOf<X11Capture>>(std::move(capture)),
            kCompatibleCaptureLabel};
}

}  // namespace nimbrel
