#include "app/cast_cli/cli_run.h"

namespace nimbrel::cast_cli {

int RunSendContent(const CliOptions& options, CliRun& run) {
    const auto kind = options.command == CliCommand::kSendPhoto ? protocol::ContentKind::kPhoto
                                                                : protocol::ContentKind::kDocument;
    run.controller().SendContentTo(options.host, kind, options.file);
    while (true) {
        const CliEvent event = run.events().Wait(std::nullopt);
        run.PrintChanges();
        if (event == CliEvent::kStopSignal) {
            run.controller().CancelContent();
            run.printer().Print("content cancelled");
            return kExitFailed;
        }
        const ContentState state = run.controller().GetContentStatus().state;
        if (state == ContentState::kDone) {
            return kExitDone;
        }
        if (state == ContentState::kFailed) {
            return kExitFailed;
        }
    }
}

}  // namespace nimbrel::cast_cli
