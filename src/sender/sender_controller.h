#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/mutex.h"
#include "net/content_session.h"
#include "net/link_target.h"
#include "net/screen_view_session.h"
#include "protocol/content_messages.h"
#include "sender/content_status.h"
#include "sender/sender_backend.h"
#include "sender/sender_cast_options.h"
#include "sender/sender_session.h"
#include "sender/sender_status.h"

namespace nimbrel {

// How long a lost cast keeps trying to come back, and the pause between
// attempts. The program uses the defaults; tests shorten them.
struct ReconnectTiming {
    std::chrono::milliseconds window{30'000};
    std::chrono::milliseconds retry_wait{3'000};
};

// The one object through which the UI drives everything that talks to
// receivers: discovery, displays, the cast with its reconnection, content
// transfers and the screen view. Every public operation blocks and may be
// called from any thread; on_changed is invoked, with no lock held, whenever
// GetStatus or GetContentStatus would return something new.
//
// Locks: mutex_ guards the cast fields and status_; content_mutex_ the content
// fields. The two are never held together, and neither is held while calling
// the backend, a session, a content session, on_changed, or while joining.
//
// Stale work is recognised by number: cast_generation_ (incremented by every
// start and stop) for starts, session ends and reconnection episodes;
// content_job_ (incremented by every job and every cancel) for content
// workers. Work whose number no longer matches leaves the status alone.
class SenderController {
  public:
    // Throws std::invalid_argument "sender backend is null".
    SenderController(std::unique_ptr<ISenderBackend> backend, std::function<void()> on_changed,
                     ReconnectTiming reconnect_timing = {});
    // Cancels content, stops the cast, ends and joins the reconnection thread.
    ~SenderController();
    SenderController(const SenderController&) = delete;
    SenderController& operator=(const SenderController&) = delete;

    void RefreshDisplays();
    void DiscoverReceivers(const std::vector<std::string>& extra_hosts);

    // Returns when the cast runs or has failed; failures after the target is
    // built are reported in the status, not thrown. StartCasting throws
    // std::out_of_range "selected receiver no longer exists"; StartCastingTo
    // std::invalid_argument "manual target requires host and port".
    void StartCasting(std::size_t receiver_index, std::uint32_t display_index,
                      SenderCastOptions options);
    void StartCastingTo(const std::string& host, std::uint16_t port, std::uint32_t display_index,
                        SenderCastOptions options);
    void StopCasting();

    SenderStatus GetStatus() const;
    ContentStatus GetContentStatus() const;

    // A started screen-view session on the receiver's control channel, owned by
    // the caller. Throws "host is empty" or the transport and handshake errors.
    std::unique_ptr<ScreenViewSession> OpenScreenViewSession(const std::string& host,
                                                             ScreenViewCallbacks callbacks);

    // Start one content job on a worker thread and return. Throw "selected
    // receiver no longer exists" / "host is empty", "only photos and documents
    // are supported", "file path is empty", or ContentBusyError.
    void SendContent(std::size_t receiver_index, protocol::ContentKind kind,
                     const std::string& path);
    void SendContentTo(const std::string& host, protocol::ContentKind kind,
                       const std::string& path);
    // Abandons the current job; returns once its worker has ended.
    void CancelContent();

  private:
    // Status and notification.
    void Notify() const;
    void SetStatus(StatusKind kind, std::string text);
    bool SetContentStatus(std::uint64_t job, ContentState state, std::string message,
                          std::int32_t code, std::int32_t percent);

    // Targets.
    LinkTarget ListedTarget(std::size_t receiver_index) const;

    // Cast lifecycle (cast_lifecycle.cpp).
    void RunStart(LinkTarget target, std::uint32_t display_index, SenderCastOptions options);
    std::shared_ptr<ISenderSession> NewSession(const LinkTarget& target,
                                               std::uint32_t display_index,
                                               SenderCastOptions options, std::uint64_t generation);
    void OnSessionEnded(std::uint64_t generation, const std::string& reason);

    // Reconnection (reconnect_loop.cpp).
    void ReconnectLoop();
    void RunReconnectEpisode(std::uint64_t generation);

    // Content (content_jobs.cpp, content_worker.cpp).
    void BeginContent(LinkTarget target, protocol::ContentKind kind, const std::string& path);
    void ContentWorker(std::uint64_t job, LinkTarget target, protocol::ContentKind kind,
                       std::string path);
    // The job's last status write and the end of its busy flag, in one step so
    // that a UI seeing Done or Failed can start the next job at once.
    void FinishContentJob(std::uint64_t job, ContentState state, std::string message,
                          std::int32_t code, std::int32_t percent);
    // The open session for target's host, or a new open one; nothing when the
    // job went stale meanwhile.
    std::shared_ptr<ContentSession> ContentSessionFor(std::uint64_t job, const LinkTarget& target,
                                                      std::shared_ptr<ContentSession>& held);

    const std::unique_ptr<ISenderBackend> backend_;  // never null
    const std::function<void()> on_changed_;
    const ReconnectTiming reconnect_timing_;

    // Cast fields. Never held together with content_mutex_.
    mutable Mutex mutex_;
    mutable std::condition_variable reconnect_signal_;
    std::thread reconnect_thread_ GUARDED_BY(mutex_);
    bool stopping_ GUARDED_BY(mutex_) = false;
    bool reconnect_requested_ GUARDED_BY(mutex_) = false;
    bool reconnect_loop_active_ GUARDED_BY(mutex_) = false;
    bool cast_established_ GUARDED_BY(mutex_) = false;
    std::uint64_t cast_generation_ GUARDED_BY(mutex_) = 0;
    std::optional<LinkTarget> last_target_ GUARDED_BY(mutex_);
    std::uint32_t last_display_index_ GUARDED_BY(mutex_) = 0;
    SenderCastOptions last_options_ GUARDED_BY(mutex_);
    SenderStatus status_ GUARDED_BY(mutex_);
    // Shared with a start procedure still inside Start: whichever of the two
    // parties finishes last destroys the session.
    std::shared_ptr<ISenderSession> session_ GUARDED_BY(mutex_);

    // Content fields. Never held together with mutex_.
    mutable Mutex content_mutex_;
    ContentStatus content_status_ GUARDED_BY(content_mutex_);
    std::string content_host_ GUARDED_BY(content_mutex_);
    std::shared_ptr<ContentSession> content_session_ GUARDED_BY(content_mutex_);
    std::thread content_worker_ GUARDED_BY(content_mutex_);
    bool content_active_ GUARDED_BY(content_mutex_) = false;
    std::uint64_t content_job_ GUARDED_BY(content_mutex_) = 0;
};

}  // namespace nimbrel
