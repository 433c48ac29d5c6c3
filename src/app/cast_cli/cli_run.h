// What every quillora-cast command works with: the controller, the main
// thread's events, the status feed and the output.
#pragma once

#include <string>

#include "app/cast_cli/cli_events.h"
#include "app/cast_cli/cli_options.h"
#include "app/cast_cli/line_printer.h"
#include "app/cast_cli/status_feed.h"
#include "sender/sender_controller.h"

namespace nimbrel::cast_cli {

// Exit statuses of quillora-cast.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailed = 1;
inline constexpr int kExitUsage = 2;

// Attaches the feed to the controller for its own lifetime; declared after
// both, so that the feed lets go before the controller is destroyed.
class CliRun {
  public:
    // receiver_host: the command's receiver, named in the advice printed when
    // its certificate is not the pinned one.
    CliRun(SenderController& controller, CliEvents& events, StatusFeed& feed, LinePrinter& printer,
           std::string receiver_host = {});
    ~CliRun();
    CliRun(const CliRun&) = delete;
    CliRun& operator=(const CliRun&) = delete;

    // Prints the status and content lines that changed since the last call,
    // and once how to trust a receiver whose certificate no longer matches its
    // pin.
    void PrintChanges();

    SenderController& controller() { return controller_; }
    CliEvents& events() { return events_; }
    StatusFeed& feed() { return feed_; }
    LinePrinter& printer() { return printer_; }

  private:
    SenderController& controller_;
    CliEvents& events_;
    StatusFeed& feed_;
    LinePrinter& printer_;
    const std::string receiver_host_;
    bool advised_forget_ = false;
};

// Says so when the data folder cannot keep the pinned certificates (then each
// run would trust whatever certificate it meets first); once per run, before
// a command that connects.
void WarnIfPinsCannotBeKept(LinePrinter& printer);

// Each runs one command on the main thread and returns the exit status. Errors
// that the controller throws propagate.
int RunDiscover(const CliOptions& options, CliRun& run);
int RunCast(const CliOptions& options, CliRun& run);
int RunSendContent(const CliOptions& options, CliRun& run);
int RunView(const CliOptions& options, CliRun& run);
// Drops the pin for options.host from the store the casting commands use; needs
// no controller. Throws when the file cannot be rewritten.
int RunForget(const CliOptions& options, LinePrinter& printer);

}  // namespace nimbrel::cast_cli
