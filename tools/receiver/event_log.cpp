/*
 * Appends events to a file as JSON lines and sends violations to the log as well. Every event goes
 * through Write, which stamps it and holds the mutex while it writes. The budgeted Violation asks
 * the budget first, then reports what was held back, then writes its own text.
 */
#include "event_log.h"

#include <stdexcept>
#include <string>

#include "base/log.h"
#include "base/monotonic_clock.h"

namespace nimbrel::receiver {

EventLog::EventLog(const std::string& path) {
    // With no path file_ stays null, and Write then drops its lines.
    if (path.empty()) {
        return;
    }
    file_ = std::fopen(path.c_str(), "a");
    if (file_ == nullptr) {
        throw std::runtime_error("cannot open events file " + path);
    }
}

EventLog::~EventLog() {
    if (file_ != nullptr) {
        std::fclose(file_);
    }
}

void EventLog::Write(JsonLine line) {
    line.Add("t_us", MonotonicMicros());
    // The text is complete before the lock is taken, so threads wait only for the file output.
    const std::string text = line.Text();
    MutexLock lock(mutex_);
    if (file_ == nullptr) {
        return;
    }
    std::fputs(text.c_str(), file_);
    std::fputc('\n', file_);
    std::fflush(file_);
}

void EventLog::Violation(std::uint64_t connection, const std::string& text) {
    Log(LogLevel::kWarning, "\nquillora-receiver: protocol violation (connection " +
                                std::to_string(connection) + "): " + text);
    Write(JsonLine("violation").Add("conn", connection).Add("text", text));
}

void EventLog::Violation(std::uint64_t connection, const std::string& text, EventBudget& budget) {
    // A refused violation reaches neither the file nor stderr; the budget has already counted it.
    if (!budget.Admit(MonotonicMicros())) {
        return;
    }
    ReportSuppressed(connection, budget);
    Violation(connection, text);
}

void EventLog::ReportSuppressed(std::uint64_t connection, EventBudget& budget) {
    const std::uint64_t suppressed = budget.TakeSuppressed();
    if (suppressed == 0) {
        return;
    }
    Log(LogLevel::kWarning, "\nquillora-receiver: " + std::to_string(suppressed) +
                                " more protocol violations (connection " +
                                std::to_string(connection) + ")");
    Write(JsonLine("violations_suppressed").Add("conn", connection).Add("count", suppressed));
}

}  // namespace nimbrel::receiver
