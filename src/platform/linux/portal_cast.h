// The Wayland path of a cast: the portal session (asked for once, then restored from the
// token kept in the data folder) and the capture of its stream.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>

#include "platform/linux/cast_video_source.h"
#include "platform/linux/portal_session.h"

namespace nimbrel {

inline constexpr const char* kPortalCaptureLabel = "portal capture";

// Where the restore token of a screen-cast session, or of a screen cast combined with
// remote desktop, is kept.
std::filesystem::path PortalTokenPath(bool remote_desktop);

// Opens `portal` (combined with remote desktop when asked for and offered) with the stored
// token of that kind, then stores the token the portal
// handed back (mode 0600, replaced atomically; a failed write only costs a question at
// the next cast). Throws what PortalSession::Open throws.
void OpenPortalWithStoredToken(PortalSession& portal, bool remote_desktop);

// A capture of the portal session's stream, not started. `sink` is not owned and must
// outlive the source. `on_sharing_ended` runs once, on the capture's thread, when the
// desktop stopped sharing for good (see PipeWireCapture). Throws std::invalid_argument for
// bad rates.
CastVideoSource CreatePortalVideoSource(CaptureSink* sink, std::shared_ptr<PortalSession> portal,
                                        std::uint32_t frame_rate_fps, std::uint32_t bit_rate_bps,
                                        std::function<void()> on_sharing_ended);

}  // namespace nimbrel
