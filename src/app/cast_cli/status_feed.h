// Turns the controller's change notifications into the status and content
// lines quillora-cast prints, in the order of the changes. A status is read
// when its notification arrives, so one that the next change replaced before
// that (the controller's own threads race here) shows only as its successor.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "app/cast_cli/cli_events.h"
#include "app/cast_cli/status_lines.h"
#include "sender/sender_controller.h"

namespace nimbrel::cast_cli {

class StatusFeed {
  public:
    explicit StatusFeed(CliEvents& events) : events_(events) {}

    // From now on OnChanged reads this controller; its state at this point
    // counts as already shown. nullptr detaches (before the controller goes).
    void Attach(SenderController* controller);

    // The controller's notification, on whichever thread made the change. The
    // snapshots are read right here, not later on the main thread, so that a
    // status that lasts only a moment (Connecting before a quick Casting) is
    // still printed. The controller never notifies with one of its locks held,
    // and reading a snapshot only takes its lock for the copy.
    void OnChanged();

    // The lines that changed since the last call, oldest first.
    std::vector<std::string> TakeLines();
    // Whether a Casting status was seen since Attach.
    bool SawCasting() const;
    // The content state of the last change read. Its line is queued by then, so
    // TakeLines after this call returns it.
    ContentState ContentStateSeen() const;

  private:
    CliEvents& events_;
    mutable std::mutex mutex_;  // held while reading, so lines queue in change order
    SenderController* controller_ = nullptr;
    ChangedLine status_line_;
    ChangedLine content_line_;
    std::vector<std::string> lines_;
    bool saw_casting_ = false;
    ContentState content_state_ = ContentState::kIdle;
};

}  // namespace nimbrel::cast_cli
