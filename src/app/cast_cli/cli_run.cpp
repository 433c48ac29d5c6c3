/*
 * Ties the status feed to the controller for as long as a command runs and prints what the feed
 * has queued. The constructor attaches and the destructor detaches, so a notification that comes
 * later finds no controller to read.
 */
#include "app/cast_cli/cli_run.h"

#include <optional>
#include <utility>

#include "base/data_folder.h"
#include "net/tls_errors.h"

namespace nimbrel::cast_cli {

CliRun::CliRun(SenderController& controller, CliEvents& events, StatusFeed& feed,
               LinePrinter& printer, std::string receiver_host)
    : controller_(controller),
      events_(events),
      feed_(feed),
      printer_(printer),
      receiver_host_(receiver_host.empty() ? "HOST" : std::move(receiver_host)) {
    feed_.Attach(&controller_);
}

CliRun::~CliRun() {
    feed_.Attach(nullptr);
}

void CliRun::PrintChanges() {
    for (const std::string& line : feed_.TakeLines()) {
        printer_.Print(line);
        // Advice is given once per run, since later changes can bring the same error text back.
        // The mismatch is recognised by its wording inside the printed line, not by a status code.
        if (!advised_forget_ && line.find(kFingerprintMismatchText) != std::string::npos) {
            advised_forget_ = true;
            printer_.Print(
                "The receiver's certificate is not the one pinned for it. If you know "
                "it changed (for example, the receiver was reset), trust the new one "
                "with: quillora-cast forget " +
                receiver_host_);
        }
    }
}

void WarnIfPinsCannotBeKept(LinePrinter& printer) {
    if (const std::optional<std::string> problem = DataFolderProblem()) {
        printer.Print("warning: " + *problem +
                      "; receivers' certificates cannot be pinned, so every run trusts the "
                      "certificate it meets first");
    }
}

}  // namespace nimbrel::cast_cli
