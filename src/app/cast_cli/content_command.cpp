#include "app/cast_cli/cli_run.h"

namespace nimbrel::cast_cli {

int RunSendContent(const CliOptions& options, CliRun& run) {
    const auto kind = options.command == CliCommand::kSendPhoto ? protocol::ContentKind::kPhoto
                                                                : protocol::ContentKind::kDocument;
    run.controller().SendContentTo(options.host, kind, options.file);
    while (true) {
        const CliEvent event = run.events().Wait(std::nullopt);
        // The state the feed has read, taken before its lines: the controller's own
        // state can already be Done while the feed has yet to queue that line.
        const ContentState state = run.feed().ContentStateSeen();
        run.PrintChanges();
        if (event == CliEvent::kStopSignal) {
            run.controller().CancelContent();
            run.printer().Print("content cancelled");
            return kExitFailed;
        }
        if (state == ContentState::kDone) {
            return kExitDone;
        }
        if (state == ContentState::kFailed) {
            return kExitFailed;
        }
    }
}

}  // namespace nimbrel::cast_cli
