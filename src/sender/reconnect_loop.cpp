// The reconnection thread and its episodes. The thread is created by the
// first connection loss that asks for reconnection and joined by the
// destructor. An episode carries the cast generation it started with and
// gives up silently as soon as that number changes (a stop or a new start).
#include <chrono>
#include <string>
#include <utility>

#include "sender/sender_controller.h"

namespace nimbrel {

// Waits under mutex_ for a request and runs one episode at a time. The mutex is released around
// the episode, which locks it itself. Afterwards the flags are tested again before waiting, so a
// stop or request raised meanwhile is not missed.
void SenderController::ReconnectLoop() {
    MutexLock lock(mutex_);
    for (;;) {
        if (stopping_) {
            return;
        }
        if (reconnect_requested_) {
            // Cleared before the episode starts, so a request that arrives during it survives and
            // triggers another.
            reconnect_requested_ = false;
            const std::uint64_t generation = cast_generation_;
            lock.Unlock();
            RunReconnectEpisode(generation);
            lock.Lock();
            continue;
        }
        lock.Wait(reconnect_signal_);
    }
}

// Retries until a session runs, the window closes, or the generation changes or the controller
// stops. It works on copies of the last target and options taken under one lock.
void SenderController::RunReconnectEpisode(std::uint64_t generation) {
    std::shared_ptr<ISenderSession> ended;
    LinkTarget target;
    std::uint32_t display_index = 0;
    SenderCastOptions options;
    {
        MutexLock lock(mutex_);
        if (generation != cast_generation_ || !last_target_) {
            return;
        }
        ended = std::move(session_);
        target = *last_target_;
        display_index = last_display_index_;
        options = last_options_;
        reconnect_loop_active_ = true;
    }
    // The lost session is stopped before a new one is created, and outside mutex_ so that
    // GetStatus is not blocked meanwhile.
    if (ended) {
        ended->Stop();
        ended.reset();
    }

    // One deadline covers all attempts; the steady clock keeps it unaffected by changes to the
    // system time.
    const auto deadline = std::chrono::steady_clock::now() + reconnect_timing_.window;
    for (int attempt = 1;; ++attempt) {
        {
            MutexLock lock(mutex_);
            if (generation != cast_generation_ || stopping_) {
                reconnect_loop_active_ = false;
                return;
            }
            status_.text =
                "Connection lost; reconnecting (attempt " + std::to_string(attempt) + ")...";
        }
        Notify();

        std::shared_ptr<ISenderSession> session;
        try {
            session = NewSession(target, display_index, options, generation);
            session->Start();
        } catch (const std::exception&) {
            // The attempt failed; the session, if any, is discarded below.
        }

        // Start can return and the link still end right away, so a session counts only if it is
        // running now.
        if (session && session->IsRunning()) {
            const std::string description = session->Description();
            bool adopted = false;
            {
                MutexLock lock(mutex_);
                reconnect_loop_active_ = false;
                // Tested again because the attempt ran unlocked. If a stop or new start came in
                // between, the new session is not adopted and is stopped below.
                if (generation == cast_generation_ && !stopping_) {
                    session_ = session;
                    status_.reconnecting = false;
                    status_.kind = StatusKind::kCasting;
                    status_.text = "Casting to " + target.name + " (reconnected" +
                                   (description.empty() ? "" : ", " + description) + ")";
                    adopted = true;
                }
            }
            if (adopted) {
                Notify();
            } else {
                session->Stop();
            }
            return;
        }
        if (session) {
            session->Stop();
            session.reset();
        }

        MutexLock lock(mutex_);
        const auto next_attempt = std::chrono::steady_clock::now() + reconnect_timing_.retry_wait;
        // Gives up as soon as the next attempt would not begin before the deadline. With a window
        // of 30 seconds and a wait of 2, an attempt failing at second 28 is the last.
        if (next_attempt >= deadline) {
            reconnect_loop_active_ = false;
            // The status now belongs to whatever raised the generation, so it is left alone.
            if (generation != cast_generation_) {
                return;
            }
            status_.reconnecting = false;
            cast_established_ = false;
            // Without a last target, a further episode returns at its first check.
            last_target_.reset();
            status_.kind = StatusKind::kError;
            status_.text = "Connection lost; could not reconnect within 30 seconds";
            lock.Unlock();
            Notify();
            return;
        }
        // Sleeps until the next attempt is due, or less if the generation changes or the
        // controller stops; the check at the top of the loop then ends the episode.
        lock.WaitUntil(reconnect_signal_, next_attempt, [&] {
            mutex_.AssertHeld();
            return generation != cast_generation_ || stopping_;
        });
    }
}

}  // namespace nimbrel
