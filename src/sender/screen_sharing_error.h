#pragma once

#include <stdexcept>
#include <string>

namespace nimbrel {

// Why the desktop did not let this program see the screen (on Wayland sessions, where
// the desktop portal decides). The controller shows them after "Unable to start
// casting: " whatever the target, and the window translates them.
inline constexpr const char* kPortalMissingText =
    "screen sharing needs the desktop portal (xdg-desktop-portal), which is not running";
inline constexpr const char* kPortalRefusedText = "screen sharing was declined on this PC";
// Followed by the failing request in parentheses.
inline constexpr const char* kPortalFailedText = "the desktop could not start screen sharing";
// The reason a running cast ends with when the desktop stopped sharing its screen (the
// person chose to stop, or the desktop ended the stream). A cast that ends so is not
// reconnected: that would share the screen again against the person's choice.
inline constexpr const char* kScreenSharingEndedText = "screen sharing was stopped on this PC";

class ScreenSharingError : public std::runtime_error {
  public:
    explicit ScreenSharingError(const std::string& text) : std::runtime_error(text) {}
};

}  // namespace nimbrel
