#include <cstdio>

#include "app/cast_cli/cli_run.h"

namespace nimbrel::cast_cli {

// The receiver lines go to standard output on their own, for scripts; the
// outcome of the pass goes to standard error.
int RunDiscover(const CliOptions& options, CliRun& run) {
    run.controller().DiscoverReceivers(options.discover_hosts);
    const SenderStatus status = run.controller().GetStatus();
    for (const LinkTarget& receiver : status.receivers) {
        run.printer().PrintRaw(ReceiverLine(receiver));
    }
    std::fprintf(stderr, "%s\n", StatusLine(status).c_str());
    return status.kind == StatusKind::kReady ? kExitDone : kExitFailed;
}

}  // namespace nimbrel::cast_cli
