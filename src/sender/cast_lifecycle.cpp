// Starting, ending and stopping a cast. Sessions are started, stopped and
// destroyed with no controller lock held; a session always leaves the slot
// under mutex_ before it is stopped, so exactly one party stops it.
#include <stdexcept>
#include <string>
#include <utility>

#include "sender/screen_sharing_error.h"
#include "sender/sender_controller.h"

namespace nimbrel {
namespace {

// Both public starts resolve a target and go through RunStart, which ends the old cast, publishes
// Connecting, creates a session, stores it in session_, starts it and records the outcome. Each
// start and stop raises cast_generation_; work that carries an older number finds this out under
// mutex_ and leaves the status alone. OnSessionEnded handles a session that ends by itself, either
// requesting a reconnect or closing the cast.
constexpr const char* kReceiverSentStop = "receiver sent STOP";
constexpr const char* kReceiverSentError = "receiver sent ERROR";

}  // namespace

void SenderController::StartCasting(std::size_t receiver_index, std::uint32_t display_index,
                                    SenderCastOptions options) {
    RunStart(ListedTarget(receiver_index), display_index, options);
}

void SenderController::StartCastingTo(const std::string& host, std::uint16_t port,
                                      std::uint32_t display_index, SenderCastOptions options) {
    LinkTarget target(host, port);
    {
        MutexLock lock(mutex_);
        // The first entry with this host fills in what it knows; its empty or zero fields change
        // nothing, and the caller's port stays even if the entry lists another.
        for (const LinkTarget& listed : status_.receivers) {
            if (listed.host != host) {
                continue;
            }
            if (!listed.name.empty()) {
                target.name = listed.name;
            }
            if (!listed.fingerprint.empty()) {
                target.fingerprint = listed.fingerprint;
            }
            if (listed.tls_port != 0) {
                target.tls_port = listed.tls_port;
            }
            break;
        }
    }
    RunStart(std::move(target), display_index, options);
}

// The callback captures the generation by value, so OnSessionEnded can recognise a late call from
// a replaced session. It also holds a raw this, so the controller must outlive its calls. A null
// session becomes an exception, which RunStart's catch block treats like any other failed start.
std::shared_ptr<ISenderSession> SenderController::NewSession(const LinkTarget& target,
                                                             std::uint32_t display_index,
                                                             SenderCastOptions options,
                                                             std::uint64_t generation) {
    std::unique_ptr<ISenderSession> session = backend_->CreateSession(
        target, display_index, options,
        [this, generation](const std::string& reason) { OnSessionEnded(generation, reason); });
    if (!session) {
        throw std::runtime_error("sender backend created no session");
    }
    return session;
}

void SenderController::RunStart(LinkTarget target, std::uint32_t display_index,
                                SenderCastOptions options) {
    // Must come before the new generation is drawn: StopCasting raises the counter and clears
    // last_target_, which would outdate this very start. With the counter at 4, the stop makes it
    // 5 and this start runs as 6.
    StopCasting();
    const bool port_defaulted = target.port == 0;
    if (port_defaulted) {
        target.port = kPlainCastPort;
    }
    std::uint64_t generation = 0;
    {
        // Connecting is written with the new generation, in one step: a stop
        // that comes after it sees the start and ends it with "Casting
        // stopped"; one that comes before leaves nothing to overwrite.
        MutexLock lock(mutex_);
        generation = ++cast_generation_;
        cast_established_ = false;
        reconnect_requested_ = false;
        last_target_ = target;
        last_display_index_ = display_index;
        last_options_ = options;
        status_.kind = StatusKind::kConnecting;
        status_.text = "Connecting to " + target.host + "...";
    }
    reconnect_signal_.notify_all();
    Notify();

    std::shared_ptr<ISenderSession> session;
    try {
        session = NewSession(target, display_index, options, generation);
        bool superseded = false;
        {
            MutexLock lock(mutex_);
            // A stop during NewSession could not find this session in the slot, so the start
            // itself has to notice the newer generation.
            superseded = generation != cast_generation_;
            if (!superseded) {
                session_ = session;
            }
        }
        if (superseded) {
            session->Stop();  // a stop or another start came first; never started
            return;
        }
        // The session is already in session_, so a concurrent StopCasting can take and stop it
        // while it is still connecting.
        session->Start();
    } catch (const std::exception& error) {
        std::shared_ptr<ISenderSession> taken;
        {
            MutexLock lock(mutex_);
            if (session && session_ == session) {
                taken = std::move(session_);
            }
        }
        if (session) {
            session->Stop();
        }
        taken.reset();
        session.reset();
        bool current = false;
        {
            MutexLock lock(mutex_);
            // A start overtaken while failing stays silent, so its error does not cover the status
            // of whatever replaced it.
            current = generation == cast_generation_;
            if (current) {
                status_.kind = StatusKind::kError;
                // A desktop that refused its screen is no fault of the receiver's.
                const bool screen_refused =
                    dynamic_cast<const ScreenSharingError*>(&error) != nullptr;
                status_.text =
                    port_defaulted && !screen_refused
                        ? "Receiver is not ready to cast; open Quillora on the receiver first"
                        : std::string("Unable to start casting: ") + error.what();
            }
        }
        if (current) {
            Notify();
        }
        return;
    }

    const bool running = session->IsRunning();
    const std::string description = running ? session->Description() : std::string();
    {
        MutexLock lock(mutex_);
        // OnSessionEnded does not raise the generation, so a changed status kind is the sign that
        // the session ended during the start; without that test its reason would be overwritten
        // below.
        if (generation != cast_generation_ || status_.kind != StatusKind::kConnecting) {
            return;  // ended meanwhile, or superseded by a stop or another start
        }
        if (running && session_ == session) {
            status_.kind = StatusKind::kCasting;
            status_.text = "Casting to " + target.name;
            if (!description.empty()) {
                status_.text += " (" + description + ")";
            }
            status_.reconnecting = false;
            cast_established_ = true;
            for (LinkTarget& listed : status_.receivers) {
                if (listed.host == target.host && listed.port == 0) {
                    listed.port = target.port;
                }
            }
        } else {
            status_.kind = StatusKind::kError;
            status_.text = "Receiver disconnected while starting";
        }
    }
    Notify();
}

void SenderController::OnSessionEnded(std::uint64_t generation, const std::string& reason) {
    {
        MutexLock lock(mutex_);
        if (generation != cast_generation_ || reconnect_loop_active_ || stopping_) {
            return;
        }
        const bool sharing_ended = reason == kScreenSharingEndedText;
        // Besides an established cast and the option, this needs a reason that is not a deliberate
        // end: STOP, ERROR or ended screen sharing closes the cast even with auto_reconnect on.
        if (cast_established_ && last_target_ && last_options_.auto_reconnect != 0 &&
            reason != kReceiverSentStop && reason != kReceiverSentError && !sharing_ended) {
            reconnect_requested_ = true;
            status_.reconnecting = true;
            status_.kind = StatusKind::kCasting;
            status_.text = "Connection lost; reconnecting...";
            // A later loss reuses the existing thread through the flag and the signal; assigning
            // over a joinable std::thread would terminate the program.
            if (!reconnect_thread_.joinable()) {
                reconnect_thread_ = std::thread([this] { ReconnectLoop(); });
            }
        } else {
            // The session stays in session_ here; the next StopCasting, which RunStart also calls,
            // takes it out and stops it.
            cast_established_ = false;
            last_target_.reset();
            status_.reconnecting = false;
            if (reason == kReceiverSentStop) {
                status_.kind = StatusKind::kReady;
                status_.text = "Casting ended on the receiver";
            } else if (sharing_ended) {
                status_.kind = StatusKind::kReady;
                status_.text = std::string("Casting ended: ") + kScreenSharingEndedText;
            } else {
                status_.kind = StatusKind::kError;
                status_.text =
                    reason.empty() ? "Receiver disconnected" : "Receiver disconnected: " + reason;
            }
        }
    }
    reconnect_signal_.notify_all();
    Notify();
}

void SenderController::StopCasting() {
    std::shared_ptr<ISenderSession> taken;
    bool was_casting = false;
    {
        MutexLock lock(mutex_);
        // Raised before the session is stopped, so that its end callback counts as outdated and is
        // not reported as a lost connection.
        ++cast_generation_;
        reconnect_requested_ = false;
        cast_established_ = false;
        last_target_.reset();
        taken = std::move(session_);
        // A start still connecting has no session in the slot yet, but the
        // status says Connecting and that start will not write any more.
        was_casting =
            taken != nullptr || status_.reconnecting || status_.kind == StatusKind::kConnecting;
        status_.reconnecting = false;
    }
    reconnect_signal_.notify_all();
    if (taken) {
        taken->Stop();
    }
    // With no session, start or reconnect in progress the status stays as it was, so the error
    // text of a failed start survives a stop.
    if (was_casting) {
        SetStatus(StatusKind::kReady, "Casting stopped");
    }
    taken.reset();
}

}  // namespace nimbrel
