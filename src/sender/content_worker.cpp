// The body of one content job, run on its own worker thread. Every status
// write goes through SetContentStatus, which drops writes of a job that is no
// longer current, so a cancelled or superseded worker runs to its end without
// disturbing what the UI shows.
#include <utility>

#include "sender/content_file.h"
#include "sender/sender_controller.h"

namespace nimbrel {
namespace {

constexpr ContentSessionTiming kContentTiming{5000, 5000, 30000, 3000};

std::string AcceptedText(protocol::ContentKind kind, const std::string& receiver_name) {
    return (kind == protocol::ContentKind::kPhoto ? "Photo is showing on "
                                                  : "Document opened on ") +
           receiver_name;
}

std::string NotAcceptedText(protocol::ContentKind kind) {
    return kind == protocol::ContentKind::kPhoto
               ? "The receiver does not accept photos; update Nimbrel on it"
               : "The receiver does not accept documents; update Nimbrel on it";
}

}  // namespace

// Returns a session to the target, reusing the stored one if it is open and belongs to the same
// host. Null means the job went stale. The session is also put in held before Open is called, so
// ContentWorker can still close it when Open throws.
std::shared_ptr<ContentSession> SenderController::ContentSessionFor(
    std::uint64_t job, const LinkTarget& target, std::shared_ptr<ContentSession>& held) {
    std::shared_ptr<ContentSession> previous;
    {
        MutexLock lock(content_mutex_);
        if (job != content_job_) {
            return nullptr;
        }
        if (content_session_ && content_session_->IsOpen() && content_host_ == target.host) {
            held = content_session_;
            return held;
        }
        // Session and host are cleared together, so a host is not left paired with a session that
        // is gone. The close itself happens after the lock is released.
        previous = std::move(content_session_);
        content_host_.clear();
    }
    if (previous) {
        previous->Close();
        previous.reset();
    }
    if (!SetContentStatus(job, ContentState::kConnecting, "Connecting to " + target.host + "...",
                          -1, 0)) {
        return nullptr;
    }
    const std::string device_id = backend_->DeviceId();
    const std::string device_name = backend_->DeviceName();
    // Connecting runs without content_mutex_, so status reads and CancelContent are not held up by
    // it.
    auto fresh = std::make_shared<ContentSession>(backend_->OpenControlTransport(target), device_id,
                                                  device_name, kContentTiming);
    {
        // Stored before Open, so that CancelContent can find and close the session during the
        // handshake. A cancel that came while connecting is caught by the job check: the session
        // is then not stored, held stays null and the session is closed below.
        MutexLock lock(content_mutex_);
        if (job == content_job_) {
            content_session_ = fresh;
            content_host_ = target.host;
            held = fresh;
        }
    }
    if (!held) {
        fresh->Close();
        return nullptr;
    }
    held->Open();
    return held;
}

// Prepares the content before connecting, so an unreadable or oversized file fails without
// touching the network. Errors are turned into a kFailed status here, because an exception leaving
// a thread's function ends the program.
void SenderController::ContentWorker(std::uint64_t job, LinkTarget target,
                                     protocol::ContentKind kind, std::string path) {
    std::shared_ptr<ContentSession> session;
    try {
        OutgoingContent content;
        try {
            content = kind == protocol::ContentKind::kPhoto
                          ? PhotoContent(path, backend_->PreparePhoto(path))
                          : ReadDocument(path);
        } catch (const FileTooLargeError&) {
            // Caught apart from other read errors, which reach the outer handler and report code
            // -1.
            FinishContentJob(job, ContentState::kFailed, "File is larger than 200 MB", 5, 0);
            return;
        }
        if (!ContentSessionFor(job, target, session)) {
            return;  // stale: the job that replaced this one owns the status
        }
        // The session is not closed on this path, so a later job to the same host can reuse it.
        if (!session->Accepts(kind)) {
            FinishContentJob(job, ContentState::kFailed, NotAcceptedText(kind), 2, 0);
            return;
        }
        const std::string sending = "Sending " + content.display_name + "...";
        if (!SetContentStatus(job, ContentState::kSending, sending, -1, 0)) {
            return;
        }
        std::int32_t last_percent = 0;
        const TransferResult result =
            session->Transfer(content, [&](std::uint64_t sent, std::uint64_t total) {
                const auto percent =
                    static_cast<std::int32_t>(total == 0 ? 100 : sent * 100 / total);
                // Many chunks can fall within one percent; skipping repeats spares the UI a
                // notification for each chunk.
                if (percent != last_percent) {
                    last_percent = percent;
                    SetContentStatus(job, ContentState::kSending, sending, -1, percent);
                }
            });
        if (!result.answered) {
            session->Close();  // the next job opens a fresh one
            FinishContentJob(job, ContentState::kFailed, result.error, -1, 0);
        } else if (result.code != 0) {
            FinishContentJob(job, ContentState::kFailed, "Receiver declined the content",
                             result.code, 0);
        } else {
            FinishContentJob(job, ContentState::kDone, AcceptedText(kind, target.name), 0, 100);
        }
    } catch (const std::exception& error) {
        // Set even if Open threw; null if the failure came while preparing the content or
        // connecting.
        if (session) {
            session->Close();
        }
        FinishContentJob(job, ContentState::kFailed, error.what(), -1, 0);
    }
}

}  // namespace nimbrel
