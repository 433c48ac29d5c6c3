// What every session of the receiver shares: options, the events file, the live
// status, the recording and the input script. Owned by the Receiver, which
// outlives every session.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "cast_display.h"
#include "event_budget.h"
#include "event_log.h"
#include "frame_channel.h"
#include "inbox_quota.h"
#include "input_script.h"
#include "receiver_options.h"
#include "receiver_status.h"
#include "recording_sink.h"
#include "session_end.h"

namespace nimbrel::receiver {

struct SessionContext {
    const ReceiverOptions& options;
    EventLog& events;
    ReceiverStatus& status;
    RecordingSink* recording = nullptr;  // null without --record
    std::vector<ScriptedInput> input_script;
    InboxQuota& inbox_quota;
    CastDisplay* display = nullptr;  // null without --show
};

// One session's view of its connection, handed to the mode handlers. The
// session thread only.
struct SessionIo {
    std::uint64_t connection = 0;
    FrameChannel& channel;
    SessionContext& context;
    EventBudget violations{kViolationBurst, kViolationsPerSecond};

    void Violation(const std::string& text) {
        context.events.Violation(connection, text, violations);
    }
    void Event(JsonLine line) const {
        context.events.Write(std::move(line.Add("conn", connection)));
    }
};

// The part of a session that depends on the START mode. All calls come from
// the session thread.
class ModeHandler {
  public:
    virtual ~ModeHandler() = default;
    // A frame of the mode's own types (PING, PONG and STOP are the session's).
    virtual void OnFrame(const protocol::Frame& frame, std::int64_t arrival_us) = 0;
    // Called at least every 100 ms; returns how many ms the handler can wait.
    virtual std::int64_t OnTick(std::int64_t now_us) {
        (void)now_us;
        return 100;
    }
    // The session ends: stop own threads, release shared things. Never throws.
    virtual void OnEnd(SessionEnd end) { (void)end; }
};

}  // namespace nimbrel::receiver
