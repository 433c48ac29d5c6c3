// The one-line texts quillora-cast prints for the controller's two snapshots.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "net/link_target.h"
#include "sender/content_status.h"
#include "sender/display_info.h"
#include "sender/sender_status.h"

namespace nimbrel::cast_cli {

std::string_view StatusKindName(StatusKind kind);
std::string_view ContentStateName(ContentState state);

// "status Casting: Casting to Room 3 (TLS, certificate pinned, fast capture)"
std::string StatusLine(const SenderStatus& status);
// "content Sending 57%: Sending report.pdf...", "content Failed (code 3): Receiver
// declined the content"; the percent only while sending or done, the code when set.
std::string ContentLine(const ContentStatus& status);
// "<name> TAB <host> TAB <port> TAB <TLS port or -> TAB <fingerprint or ->"; the
// TLS port is shown when the receiver advertised a fingerprint (48211 when it
// announced none).
std::string ReceiverLine(const LinkTarget& receiver);
// "display 0: DP-1 1920x1080"
std::string DisplayLine(const DisplayInfo& display);

// Passes a line on only when it differs from the last one passed on.
class ChangedLine {
  public:
    std::optional<std::string> Take(std::string line);

  private:
    std::optional<std::string> last_;
};

}  // namespace nimbrel::cast_cli
