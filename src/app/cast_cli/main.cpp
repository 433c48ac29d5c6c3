// quillora-cast: the command-line sender, for scripts, kiosks and tests. It
// drives the same controller and platform backend as the window; see
// CastUsage().
#include <cstdio>
#include <exception>
#include <string>
#include <vector>

#include "app/cast_cli/cast_platform.h"
#include "app/cast_cli/cli_run.h"
#include "base/log.h"

int main(int argc, char** argv) {
    using namespace nimbrel;
    using namespace nimbrel::cast_cli;
    CliOptions options;
    try {
        // Skips argv[0], the program name. A bad command line ends here with kExitUsage, before
        // anything has been set up.
        options = ParseCliOptions(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "quillora-cast: %s\n\n%s", error.what(), CastUsage());
        return kExitUsage;
    }
    if (options.verbose) {
        SetVerboseLog(true);
    }
    if (options.command == CliCommand::kHelp) {
        std::fputs(CastUsage(), stdout);
        return kExitDone;
    }
    PrepareCastProcess();
    try {
        // Forgetting a pin only touches the stored file, so it is handled before the events, the
        // backend and the controller are created.
        if (options.command == CliCommand::kForget) {
            LinePrinter printer;
            return RunForget(options, printer);
        }
        // Before any thread exists, so that every thread leaves SIGINT and SIGTERM to it.
        CliEvents events;
        LinePrinter printer;
        StatusFeed feed(events);
        // The order of these declarations matters, because locals are destroyed in reverse. The
        // run goes first and detaches the feed, then the controller goes while the feed captured
        // by its callback, and the events that the feed notifies, still exist.
        SenderController controller(CreateCastBackend(), [&feed] { feed.OnChanged(); });
        CliRun run(controller, events, feed, printer, options.host);
        if (options.command != CliCommand::kDiscover) {
            WarnIfPinsCannotBeKept(printer);
        }
        switch (options.command) {
            case CliCommand::kDiscover:
                return RunDiscover(options, run);
            case CliCommand::kCast:
                return RunCast(options, run);
            case CliCommand::kSendPhoto:
            case CliCommand::kSendDocument:
                return RunSendContent(options, run);
            case CliCommand::kView:
                return RunView(options, run);
            // Both commands have returned above; the cases are here so that the switch names every
            // command.
            case CliCommand::kHelp:
            case CliCommand::kForget:
                break;
        }
    } catch (const std::exception& error) {
        // The locals of the try block are already destroyed here, so the controller is gone before
        // the error is printed.
        std::fprintf(stderr, "quillora-cast: %s\n", error.what());
        return kExitFailed;
    }
    return kExitDone;
}
