/*
 * Plays the sender's backend from answers a test has set in a shared BackendScript. CreateSession
 * turns the next answer into a SessionProbe, keeps it in the script's list and hands it to a
 * ScriptedSession, so the test can still read it after the session is gone. The script and each
 * probe have a mutex of their own. A flag that someone waits for is changed under that mutex and
 * then notified, while end callbacks, the creation hook and connecting to a peer run with neither
 * mutex held.
 */
#include "scripted_backend.h"

#include "sender/screen_sharing_error.h"

#include <stdexcept>
#include <thread>
#include <utility>

#include "support/peer_listener.h"

namespace nimbrel::test {

// Atomic because sessions may be created and destroyed on other threads than the one reading the
// count.
std::atomic<int> g_live_sessions{0};

namespace {

class ScriptedSession final : public ISenderSession {
  public:
    explicit ScriptedSession(std::shared_ptr<SessionProbe> probe) : probe_(std::move(probe)) {
        ++g_live_sessions;
    }
    ~ScriptedSession() override { --g_live_sessions; }

    void Start() override {
        std::unique_lock lock(probe_->mutex);
        // Announced before the script is played, so that WaitUntilStartEntered also returns for a
        // Start that blocks or throws.
        probe_->start_entered = true;
        probe_->changed.notify_all();
        switch (probe_->script) {
            case StartScript::kSucceeds:
                // A Stop that came first wins; otherwise the session would be marked running after
                // it was stopped.
                if (probe_->stopped) {
                    throw std::runtime_error("receiver disconnected while starting");
                }
                probe_->running = true;
                return;
            case StartScript::kFails:
                throw std::runtime_error("connection refused");
            case StartScript::kScreenRefused:
                throw ScreenSharingError(kPortalRefusedText);
            case StartScript::kBlocksUntilStopped:
                // The wait gives up the mutex, which lets Stop take it. If Stop was already
                // called, the predicate is true and Start throws without waiting.
                probe_->changed.wait(lock, [&] { return probe_->stopped; });
                throw std::runtime_error("receiver disconnected while starting");
            case StartScript::kReturnsNotRunning:
                return;
            case StartScript::kEndsWithStop: {
                // Copied and called after unlocking, since the callback may call Stop or
                // IsRunning, which lock the same non-recursive mutex.
                auto on_ended = probe_->on_ended;
                lock.unlock();
                on_ended("receiver sent STOP");
                return;
            }
        }
    }
    void Stop() override {
        std::lock_guard lock(probe_->mutex);
        // Stays set for good, so a later Start sees it too; repeated calls only raise stop_calls.
        probe_->stopped = true;
        probe_->running = false;
        ++probe_->stop_calls;
        probe_->changed.notify_all();
    }
    bool IsRunning() const override {
        std::lock_guard lock(probe_->mutex);
        return probe_->running;
    }
    std::string Description() const override { return probe_->description; }

  private:
    std::shared_ptr<SessionProbe> probe_;
};

}  // namespace

void SessionProbe::End(const std::string& reason) {
    SessionEndedCallback callback;
    {
        std::lock_guard lock(mutex);
        running = false;
        callback = on_ended;
    }
    // A session reports its end on a thread of its own.
    std::thread([&] { callback(reason); }).join();
}

void SessionProbe::WaitUntilStartEntered() {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return start_entered; });
}

std::shared_ptr<SessionProbe> BackendScript::Session(std::size_t index) {
    std::lock_guard lock(mutex);
    // Throws std::out_of_range for a session not created yet; WaitForSessions(index + 1) rules
    // that out.
    return sessions.at(index);
}

std::size_t BackendScript::SessionCount() {
    std::lock_guard lock(mutex);
    return sessions.size();
}

void BackendScript::WaitForSessions(std::size_t count) {
    std::unique_lock lock(mutex);
    session_created.wait(lock, [&] { return sessions.size() >= count; });
}

void BackendScript::ReleasePhoto() {
    std::lock_guard lock(mutex);
    // Never reset here, so later PreparePhoto calls pass without blocking as well.
    release_photo = true;
    photo_released.notify_all();
}

std::vector<LinkTarget> ScriptedBackend::Discover(const std::vector<std::string>&) {
    std::lock_guard lock(script_->mutex);
    if (script_->discover_error) {
        throw std::runtime_error(*script_->discover_error);
    }
    return script_->receivers;
}

std::vector<DisplayInfo> ScriptedBackend::ListDisplays() {
    std::lock_guard lock(script_->mutex);
    if (script_->displays_error) {
        throw std::runtime_error(*script_->displays_error);
    }
    return script_->displays;
}

std::unique_ptr<ISenderSession> ScriptedBackend::CreateSession(const LinkTarget& target,
                                                               std::uint32_t display_index,
                                                               SenderCastOptions options,
                                                               SessionEndedCallback on_ended) {
    std::function<void()> interlude;
    {
        std::lock_guard lock(script_->mutex);
        // Taken out under the lock but run without it, so the hook can itself use BackendScript
        // methods that lock.
        interlude = std::exchange(script_->while_creating_session, nullptr);
    }
    if (interlude) {
        interlude();
    }
    auto probe = std::make_shared<SessionProbe>();
    probe->target = target;
    probe->display_index = display_index;
    probe->options = options;
    probe->on_ended = std::move(on_ended);
    std::lock_guard lock(script_->mutex);
    // Chosen after the hook ran, so the hook can still change it. With next_scripts = {kFails} and
    // `then` = kReturnsNotRunning, the first session fails and the following ones return without
    // running.
    if (!script_->next_scripts.empty()) {
        probe->script = script_->next_scripts.front();
        script_->next_scripts.pop_front();
    } else if (script_->then) {
        probe->script = *script_->then;
    }
    probe->description = script_->description;
    // Listed before the caller has the session, so a test woken by WaitForSessions cannot assume
    // that Start was entered.
    script_->sessions.push_back(probe);
    script_->session_created.notify_all();
    return std::make_unique<ScriptedSession>(probe);
}

std::unique_ptr<StreamTransport> ScriptedBackend::OpenControlTransport(const LinkTarget& target) {
    std::string address;
    std::uint16_t port = 0;
    {
        std::lock_guard lock(script_->mutex);
        // Recorded before the port is checked, so attempts that fail are listed too.
        script_->control_targets.push_back(target);
        address = script_->control_address;
        port = script_->control_port;
    }
    if (port == 0) {
        throw std::runtime_error(
            "receiver control channel unreachable (old firmware or blocked port 48212)");
    }
    return ConnectPeer(address, port);
}

std::vector<std::uint8_t> ScriptedBackend::PreparePhoto(const std::string&) {
    std::unique_lock lock(script_->mutex);
    if (script_->photo_blocks) {
        script_->photo_released.wait(lock, [&] { return script_->release_photo; });
    }
    // Read after the wait, so a test can still set the error while the photo is held back.
    if (script_->photo_error) {
        throw std::runtime_error(*script_->photo_error);
    }
    return script_->photo_jpeg;
}

}  // namespace nimbrel::test
