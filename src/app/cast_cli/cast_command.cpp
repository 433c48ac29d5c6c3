#include <atomic>
#include <string>
#include <thread>

#include "app/cast_cli/cli_run.h"
#include "app/history.h"

namespace nimbrel::cast_cli {
namespace {

void RememberInHistory(const CliOptions& options, LinePrinter& printer) {
    std::vector<HistoryEntry> history = LoadHistory();
    AddToHistory(history, {options.host, options.host, options.port,
                           static_cast<std::int32_t>(options.display_index), NowText()});
    if (!SaveHistory(history)) {
        printer.Print("warning: could not save the connection history");
    }
}

// Lists the displays; false (with the reason printed) when the chosen one is missing.
bool CheckDisplay(const CliOptions& options, CliRun& run) {
    run.controller().RefreshDisplays();
    const SenderStatus status = run.controller().GetStatus();
    for (const DisplayInfo& display : status.displays) {
        run.printer().Print(DisplayLine(display));
    }
    run.PrintChanges();
    if (status.kind == StatusKind::kError) {
        return false;
    }
    if (options.display_index >= status.displays.size()) {
        run.printer().Print("error: there is no display " + std::to_string(options.display_index));
        return false;
    }
    return true;
}

}  // namespace

// The start runs on a worker thread, as the UI does it, so that the main thread
// keeps printing the status and can stop a start that hangs.
int RunCast(const CliOptions& options, CliRun& run) {
    if (!CheckDisplay(options, run)) {
        return kExitFailed;
    }
    SenderController& controller = run.controller();
    std::atomic<bool> start_returned{false};
    std::thread starter([&] {
        try {
            controller.StartCastingTo(options.host, options.port, options.display_index,
                                      options.cast_options);
        } catch (const std::exception& error) {
            run.printer().Print(std::string("error: ") + error.what());
        }
        start_returned = true;
        run.events().Notify();
    });

    std::optional<std::chrono::steady_clock::time_point> deadline;
    bool ran = false;
    bool stopped_here = false;
    while (true) {
        const CliEvent event = run.events().Wait(deadline);
        run.PrintChanges();
        if (event == CliEvent::kStopSignal || event == CliEvent::kTimeout) {
            stopped_here = true;
            break;
        }
        if (!start_returned) {
            continue;
        }
        if (!ran && run.feed().SawCasting()) {
            ran = true;
            RememberInHistory(options, run.printer());
            if (options.duration) {
                deadline = std::chrono::steady_clock::now() + *options.duration;
            }
        }
        const StatusKind kind = controller.GetStatus().kind;
        if (kind != StatusKind::kCasting && kind != StatusKind::kConnecting) {
            break;  // ended by the receiver (Ready) or failed for good (Error)
        }
    }
    if (stopped_here) {
        controller.StopCasting();  // sends STOP; a start still under way fails
    }
    starter.join();
    run.PrintChanges();
    if (stopped_here) {
        return run.feed().SawCasting() ? kExitDone : kExitFailed;
    }
    return controller.GetStatus().kind == StatusKind::kReady ? kExitDone : kExitFailed;
}

}  // namespace nimbrel::cast_cli
