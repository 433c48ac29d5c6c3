/*
 * Opens the desktop portal session for a cast, offering a stored token so that the person need not
 * be asked again, and builds the capture that reads its stream. The token file is read first, its
 * content goes to the session, and a different token handed back by the portal replaces it on
 * disk. OpenPortalWithStoredToken has to succeed before the capture runs, since the capture takes
 * its stream from that same shared session.
 */
#include "platform/linux/portal_cast.h"

#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/atomic_file.h"
#include "base/data_file.h"
#include "base/data_folder.h"
#include "media/media_log.h"
#include "platform/linux/pipewire_capture.h"

namespace nimbrel {
namespace {

// A token is a short opaque word; anything else in the file is ignored.
constexpr std::size_t kMaxTokenBytes = 256;

// Returns the first line without its newline; a file with no newline is taken whole, because
// substr accepts npos as a length. A missing file and an overlong token both give an empty string,
// which the caller treats as nothing stored.
std::string ReadToken(const std::filesystem::path& path) {
    const std::optional<std::string> stored = ReadRegularFile(path);
    if (!stored) {
        return {};
    }
    const std::string token = stored->substr(0, stored->find('\n'));
    if (token.size() > kMaxTokenBytes) {
        return {};
    }
    return token;
}

}  // namespace

std::filesystem::path PortalTokenPath(bool remote_desktop) {
    return DataFilePath(remote_desktop ? "remote_desktop.token" : "screen_cast.token");
}

void OpenPortalWithStoredToken(PortalSession& portal, bool remote_desktop) {
    // A token restores only a session of its own kind.
    const bool combined = remote_desktop && portal.OffersRemoteDesktop();
    const std::filesystem::path path = PortalTokenPath(combined);
    const std::string stored = ReadToken(path);
    try {
        portal.Open({.remote_desktop = combined, .restore_token = stored});
    } catch (const ScreenSharingError& error) {
        // A token the portal rejects (a damaged file, say) must not block casting for good:
        // one more try without it, which asks the person again.
        if (stored.empty() || std::string_view(error.what()).rfind(kPortalFailedText, 0) != 0) {
            // Passed on when no token was offered, or when the text does not begin with
            // kPortalFailedText: a second try without the token could not help there.
            throw;
        }
        VideoLog(std::string("restore token rejected, asking again: ") + error.what());
        portal.Open({.remote_desktop = combined, .restore_token = ""});
    }
    const std::string& fresh = portal.restore_token();
    // A token that ReadToken would cut short or reject is not written, and an unchanged one costs
    // no write.
    if (!fresh.empty() && fresh != stored && fresh.size() <= kMaxTokenBytes &&
        fresh.find('\n') == std::string::npos) {
        if (!WriteFileAtomically(path, fresh + "\n")) {
            VideoLog("could not store the screen-sharing restore token in " + path.string());
        }
    }
    VideoLog(std::string("screen-sharing portal session started, ") +
             (stored.empty() ? "asked the person" : "restore token offered") +
             (portal.remote_desktop() ? ", with remote desktop" : ""));
}

CastVideoSource CreatePortalVideoSource(CaptureSink* sink, std::shared_ptr<PortalSession> portal,
                                        std::uint32_t frame_rate_fps, std::uint32_t bit_rate_bps,
                                        std::function<void()> on_sharing_ended) {
    auto capture = std::make_unique<PipeWireCapture>(
        sink, std::move(portal), VideoCaptureOptions{0, frame_rate_fps, bit_rate_bps},
        std::move(on_sharing_ended));
    return {std::make_unique<VideoSourceOf<PipeWireCapture>>(std::move(capture)),
            kPortalCaptureLabel};
}

}  // namespace nimbrel
