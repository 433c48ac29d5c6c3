// The --events file: one JSON object per line, written and flushed as events
// happen, so a test can read it while the receiver runs. Every line carries
// "t_us", the machine's CLOCK_MONOTONIC in microseconds (the senders' media clock).
//
// Violation() also prints the text on stderr: a strict receiver reports every
// protocol fault it sees, with or without an events file.
#pragma once

#include <cstdio>
#include <memory>
#include <string>

#include "base/mutex.h"
#include "event_budget.h"
#include "json_line.h"

namespace nimbrel::receiver {

class EventLog {
  public:
    // An empty path writes nothing (violations still go to stderr).
    // Throws std::runtime_error "cannot open events file <path>".
    explicit EventLog(const std::string& path);
    ~EventLog();
    EventLog(const EventLog&) = delete;
    EventLog& operator=(const EventLog&) = delete;

    void Write(JsonLine line);
    // A protocol violation on connection `connection`: an event "violation" and a
    // line on stderr.
    void Violation(std::uint64_t connection, const std::string& text);
    // The same within the source's budget; what the budget holds back is
    // counted and reported by the next violation that is written.
    void Violation(std::uint64_t connection, const std::string& text, EventBudget& budget);
    // A "violations_suppressed" event with the count the budget held back since
    // its last report, if any.
    void ReportSuppressed(std::uint64_t connection, EventBudget& budget);

  private:
    Mutex mutex_;
    std::FILE* file_ GUARDED_BY(mutex_) = nullptr;
};

}  // namespace nimbrel::receiver
