/*
 * Removes one receiver's pin from the stored file and prints the outcome, counting a host that has
 * no pin as done, not failed.
 */
#include <stdexcept>

#include "app/cast_cli/cli_run.h"
#include "net/known_receivers.h"

namespace nimbrel::cast_cli {

int RunForget(const CliOptions& options, LinePrinter& printer) {
    KnownReceivers store(DefaultStorePath());
    if (!store.Forget(options.host)) {
        printer.Print("No certificate is pinned for " + options.host + ".");
        return kExitDone;
    }
    // Forget writes the file too, but only Save says whether that worked.
    if (!store.Save()) {
        // main catches this, prints the message on standard error and returns kExitFailed.
        throw std::runtime_error("could not write " + store.path().string() +
                                 "; the certificate for " + options.host + " stays pinned");
    }
    printer.Print("Forgot the certificate pinned for " + options.host +
                  "; the next connection pins the one it presents.");
    return kExitDone;
}

}  // namespace nimbrel::cast_cli
