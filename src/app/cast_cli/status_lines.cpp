/*
 * Turns the controller's snapshots, receivers and displays into single lines of text, and holds
 * the filter that drops repeated lines. The status feed builds a line from each snapshot it reads
 * and passes it through a ChangedLine, so a snapshot that differs only in something the line does
 * not show prints nothing.
 */
#include "app/cast_cli/status_lines.h"

#include <utility>

namespace nimbrel::cast_cli {

std::string_view StatusKindName(StatusKind kind) {
    switch (kind) {
        case StatusKind::kIdle:
            return "Idle";
        case StatusKind::kSearching:
            return "Searching";
        case StatusKind::kReady:
            return "Ready";
        case StatusKind::kConnecting:
            return "Connecting";
        case StatusKind::kCasting:
            return "Casting";
        case StatusKind::kError:
            return "Error";
    }
    // Reached only for a value outside the enumerators above. Without a default case, the compiler
    // can warn when a new kind has no name here.
    return "Unknown";
}

std::string_view ContentStateName(ContentState state) {
    switch (state) {
        case ContentState::kIdle:
            return "Idle";
        case ContentState::kConnecting:
            return "Connecting";
        case ContentState::kPreparing:
            return "Preparing";
        case ContentState::kSending:
            return "Sending";
        case ContentState::kDone:
            return "Done";
        case ContentState::kFailed:
            return "Failed";
    }
    return "Unknown";
}

std::string StatusLine(const SenderStatus& status) {
    return "status " + std::string(StatusKindName(status.kind)) + ": " + status.text;
}

std::string ContentLine(const ContentStatus& status) {
    std::string line = "content " + std::string(ContentStateName(status.state));
    if (status.state == ContentState::kSending || status.state == ContentState::kDone) {
        line += " " + std::to_string(status.percent) + "%";
    }
    // -1 stands for no code, so 0 is printed like any other: kFailed with code 0 and message "x"
    // gives "content Failed (code 0): x".
    if (status.code != -1) {
        line += " (code " + std::to_string(status.code) + ")";
    }
    return line + ": " + status.message;
}

std::string ReceiverLine(const LinkTarget& receiver) {
    // The fingerprint alone decides both TLS columns. Without one, each holds "-", so a row keeps
    // its five columns for scripts that split on tabs.
    const bool tls = !receiver.fingerprint.empty();
    return receiver.name + "\t" + receiver.host + "\t" + std::to_string(receiver.port) + "\t" +
           (tls ? std::to_string(receiver.TlsPortOrDefault()) : "-") + "\t" +
           (tls ? receiver.fingerprint : "-");
}

std::string DisplayLine(const DisplayInfo& display) {
    return "display " + std::to_string(display.index) + ": " + display.device_name + " " +
           std::to_string(display.width) + "x" + std::to_string(display.height);
}

std::optional<std::string> ChangedLine::Take(std::string line) {
    // last_ starts without a value, so the first line passes, even an empty one. Only the previous
    // line counts: A, A, B, A comes out as A, B, A.
    if (last_ == line) {
        return std::nullopt;
    }
    last_ = line;
    return line;
}

}  // namespace nimbrel::cast_cli
