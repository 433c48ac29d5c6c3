#include "app/cast_cli/cli_run.h"

namespace nimbrel::cast_cli {

CliRun::CliRun(SenderController& controller, CliEvents& events, StatusFeed& feed,
               LinePrinter& printer)
    : controller_(controller), events_(events), feed_(feed), printer_(printer) {
    feed_.Attach(&controller_);
}

CliRun::~CliRun() {
    feed_.Attach(nullptr);
}

void CliRun::PrintChanges() {
    for (const std::string& line : feed_.TakeLines()) {
        printer_.Print(line);
    }
}

}  // namespace nimbrel::cast_cli
