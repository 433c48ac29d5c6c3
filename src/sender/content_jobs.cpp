// Accepting, cancelling and finishing content jobs. One job runs at a time on
// its own worker thread; the worker of the previous job is joined before the
// next one starts, always outside content_mutex_.
#include <stdexcept>
#include <utility>

#include "sender/content_busy_error.h"
#include "sender/content_file.h"
#include "sender/sender_controller.h"

namespace nimbrel {

// Copies the whole snapshot under the lock, so a reader cannot see the state of one update with
// the message of another.
ContentStatus SenderController::GetContentStatus() const {
    MutexLock lock(content_mutex_);
    return content_status_;
}

// Returns false once the job is stale, which tells the worker to stop. The number is compared
// under the same lock as the write, so a cancel cannot slip in between.
bool SenderController::SetContentStatus(std::uint64_t job, ContentState state, std::string message,
                                        std::int32_t code, std::int32_t percent) {
    {
        MutexLock lock(content_mutex_);
        if (job != content_job_) {
            return false;
        }
        content_status_.state = state;
        content_status_.message = std::move(message);
        content_status_.code = code;
        content_status_.percent = percent;
    }
    // Called after the lock is released, because the callback may read the status back through
    // GetContentStatus.
    Notify();
    return true;
}

void SenderController::SendContent(std::size_t receiver_index, protocol::ContentKind kind,
                                   const std::string& path) {
    BeginContent(ListedTarget(receiver_index), kind, path);
}

void SenderController::SendContentTo(const std::string& host, protocol::ContentKind kind,
                                     const std::string& path) {
    if (host.empty()) {
        throw std::invalid_argument("host is empty");
    }
    BeginContent(LinkTarget(host, kPlainCastPort), kind, path);
}

// Claims the single job slot, waits for the previous worker, then starts the new one. The argument
// and busy checks come before any state changes, so a throw leaves a running job as it was.
void SenderController::BeginContent(LinkTarget target, protocol::ContentKind kind,
                                    const std::string& path) {
    if (kind != protocol::ContentKind::kPhoto && kind != protocol::ContentKind::kDocument) {
        throw std::invalid_argument("only photos and documents are supported");
    }
    if (path.empty()) {
        throw std::invalid_argument("file path is empty");
    }
    std::thread previous_worker;
    std::uint64_t job = 0;
    {
        MutexLock lock(content_mutex_);
        if (content_active_) {
            throw ContentBusyError();
        }
        // A finished job clears content_active_ but its thread stays joinable. Assigning a new
        // thread over it would terminate the program, so it is moved out here and joined below.
        previous_worker = std::move(content_worker_);
        content_active_ = true;
        job = ++content_job_;
        content_status_ = ContentStatus{};
        content_status_.state = ContentState::kPreparing;
        content_status_.kind = kind;
        content_status_.receiver_name = target.name;
        content_status_.file_name = FileNameOf(path);
        content_status_.message = "Preparing " + content_status_.file_name + "...";
    }
    // The old worker may still be inside its last Notify, whose callback can want content_mutex_;
    // joining with that mutex held could deadlock.
    if (previous_worker.joinable()) {
        previous_worker.join();
    }
    Notify();
    MutexLock lock(content_mutex_);
    // A cancel in between made this job stale; starting its worker would only
    // have it notice that, and a newer job may already own the worker slot.
    if (job == content_job_) {
        // The lambda owns its target and path, because the caller's string need not outlive this
        // call.
        content_worker_ =
            std::thread([this, job, target = std::move(target), kind, path]() mutable {
                ContentWorker(job, std::move(target), kind, std::move(path));
            });
    }
}

// Frees the job slot and writes the final status in one locked step, so whoever sees kDone or
// kFailed can begin the next job at once. A stale job changes nothing, as the slot may already
// belong to a newer one. The session is left in place for reuse.
void SenderController::FinishContentJob(std::uint64_t job, ContentState state, std::string message,
                                        std::int32_t code, std::int32_t percent) {
    {
        MutexLock lock(content_mutex_);
        if (job != content_job_) {
            return;
        }
        content_active_ = false;
        content_status_.state = state;
        content_status_.message = std::move(message);
        content_status_.code = code;
        content_status_.percent = percent;
    }
    Notify();
}

void SenderController::CancelContent() {
    std::shared_ptr<ContentSession> session;
    std::thread worker;
    bool was_busy = false;
    {
        MutexLock lock(content_mutex_);
        // From here on the old worker's status writes are dropped, even while it is still running.
        ++content_job_;
        session = std::move(content_session_);
        worker = std::move(content_worker_);
        content_host_.clear();
        content_active_ = false;
        // Also true for a finished job whose result is still shown, so clearing that result is
        // notified too.
        was_busy = content_status_.state != ContentState::kIdle;
        content_status_ = ContentStatus{};
    }
    // Closed before the join, since the worker may be inside Open or Transfer on this very session
    // and the join would otherwise wait for that call to run its course.
    if (session) {
        session->Close();
    }
    if (worker.joinable()) {
        worker.join();
    }
    if (was_busy) {
        Notify();
    }
}

}  // namespace nimbrel
