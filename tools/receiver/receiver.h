// The receiver as a whole: its TLS identity, the discovery responder, one
// listener thread per TCP port, one thread per connection, the recording and
// the live status line.
//
// Threads (all owned here and joined by Stop):
//   - one accept thread per listener (cast, TLS cast, control);
//   - one session thread per connection, in the SessionPool (plus a streamer
//     thread inside a screen-view session, owned by its handler);
//   - the discovery responder's thread and the status line's thread.
// Stop closes the listeners, asks every session to end (each sends STOP when
// running), joins all threads, then finishes the recording.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "base/mutex.h"
#include "discovery_responder.h"
#include "net/tcp_listener.h"
#include "net/tls_server_context.h"
#include "session.h"
#include "session_pool.h"
#include "status_line.h"

namespace nimbrel::receiver {

class Receiver {
  public:
    // Creates or loads the identity, binds every listener and starts the threads.
    // Throws with a one-line reason when something cannot be set up.
    // `display` (may be null) gets what cast and content sessions have to show;
    // it must outlive the receiver.
    explicit Receiver(const ReceiverOptions& options, CastDisplay* display = nullptr);
    ~Receiver();  // Stop()
    Receiver(const Receiver&) = delete;
    Receiver& operator=(const Receiver&) = delete;

    void Stop();

    const std::string& fingerprint() const { return fingerprint_; }
    // The bound port of the listener ("cast", "tls-cast", "control"); 0 when off.
    std::uint16_t ListenerPort(const std::string& name) const;

  private:
    struct Listener {
        std::string name;
        ChannelKind kind = ChannelKind::kCast;
        bool tls = false;
        std::unique_ptr<TcpListener> socket;
        std::thread thread;
        EventBudget refusals{kViolationBurst, kViolationsPerSecond};  // its thread only
    };

    void AddListener(const std::string& name, ChannelKind kind, bool tls, std::uint16_t port);
    void AcceptLoop(Listener& listener);
    void Admit(Listener& listener, UniqueFd socket);
    // Waits up to wait_ms; false once Stop began.
    bool WaitUnlessStopping(std::int32_t wait_ms);

    ReceiverOptions options_;
    EventLog events_;
    ReceiverStatus status_;
    std::optional<RecordingSink> recording_;
    InboxQuota inbox_quota_;
    std::unique_ptr<SessionContext> context_;
    std::optional<TlsServerContext> tls_;
    std::string fingerprint_;
    std::unique_ptr<DiscoveryResponder> discovery_;
    std::list<Listener> listeners_;
    std::unique_ptr<StatusLine> status_line_;

    SessionPool sessions_;

    std::atomic<bool> stopping_{false};
    Mutex stopping_mutex_;  // pairs stopping_ with stopping_changed_
    std::condition_variable stopping_changed_;
    std::atomic<std::uint64_t> next_connection_{1};
    bool stopped_ = false;  // owner's thread only
};

// The identity in state_dir (created on first use), for --print-fingerprint.
std::string LoadFingerprint(const ReceiverOptions& options);

}  // namespace nimbrel::receiver
