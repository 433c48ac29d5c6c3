// quillora-cast's events on Windows: Ctrl-C, Ctrl-Break and the console
// closing arrive through a console control handler, which Windows runs on a
// thread of its own; everything meets under one mutex and condition variable.
#include <windows.h>

#include <signal.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "app/cast_cli/cli_events.h"

namespace nimbrel::cast_cli {

// Events are recorded as state under mutex_ and then announced, so one that arrives while nobody
// waits is not lost. The console handler records stops, Notify records changes, and Wait consumes
// both. A separate thread watches the time since the first stop and ends the process if this
// object still exists when the grace period runs out.
class CliEvents::Impl {
  public:
    explicit Impl(std::chrono::milliseconds stop_grace);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void Notify();
    CliEvent Wait(std::optional<std::chrono::steady_clock::time_point> deadline);

  private:
    // The API takes a plain function pointer without a context argument, so the handler is static
    // and finds its instance through active_.
    static BOOL WINAPI OnConsoleControl(DWORD control);
    void OnStop(int signal_number);
    void GiveUpLoop();

    static std::atomic<Impl*> active_;  // the one instance the handler reaches

    const std::chrono::milliseconds stop_grace_;
    std::mutex mutex_;
    std::condition_variable changed_cv_;
    // A flag, not a count: several changes before the next Wait are reported as one.
    bool changed_ = false;                                          // guarded by mutex_
    // A count, so two quick presses of Ctrl-C give two stop events.
    int stops_pending_ = 0;                                         // guarded by mutex_
    int first_signal_ = 0;                                          // guarded by mutex_
    // Empty until the first stop.
    std::optional<std::chrono::steady_clock::time_point> give_up_;  // guarded by mutex_
    bool quit_ = false;                                             // guarded by mutex_
    std::thread give_up_thread_;  // ends a process stuck after a stop
};

std::atomic<CliEvents::Impl*> CliEvents::Impl::active_{nullptr};

CliEvents::Impl::Impl(std::chrono::milliseconds stop_grace) : stop_grace_(stop_grace) {
    Impl* expected = nullptr;
    // Claims the single slot atomically, so a second instance throws and leaves the first one's
    // pointer untouched.
    if (!active_.compare_exchange_strong(expected, this)) {
        throw std::runtime_error("cannot set up the console control handler twice");
    }
    if (!::SetConsoleCtrlHandler(&Impl::OnConsoleControl, TRUE)) {
        active_.store(nullptr);
        throw std::runtime_error("cannot set up the console control handler");
    }
    give_up_thread_ = std::thread([this] { GiveUpLoop(); });
}

CliEvents::Impl::~Impl() {
    ::SetConsoleCtrlHandler(&Impl::OnConsoleControl, FALSE);
    {
        // Setting quit_ under the mutex keeps it from slipping in between the loop's test and its
        // wait, where the wake-up would be missed and join would hang.
        const std::lock_guard lock(mutex_);
        quit_ = true;
    }
    changed_cv_.notify_all();
    give_up_thread_.join();
    active_.store(nullptr);
}

BOOL WINAPI CliEvents::Impl::OnConsoleControl(DWORD control) {
    // TRUE tells Windows the event is handled, while FALSE passes it on to the next handler.
    Impl* const events = active_.load();
    if (events == nullptr) {
        return FALSE;
    }
    switch (control) {
        case CTRL_C_EVENT:
            events->OnStop(SIGINT);
            return TRUE;
        case CTRL_BREAK_EVENT:
        case CTRL_CLOSE_EVENT:
            events->OnStop(SIGTERM);
            return TRUE;
        default:
            return FALSE;
    }
}

void CliEvents::Impl::OnStop(int signal_number) {
    {
        const std::lock_guard lock(mutex_);
        ++stops_pending_;
        // Only the first stop fixes the deadline and the exit code. Later ones are counted but do
        // not extend the grace period.
        if (!give_up_) {
            first_signal_ = signal_number;
            give_up_ = std::chrono::steady_clock::now() + stop_grace_;
        }
    }
    changed_cv_.notify_all();
}

void CliEvents::Impl::GiveUpLoop() {
    std::unique_lock lock(mutex_);
    while (!quit_) {
        if (!give_up_) {
            changed_cv_.wait(lock);
            continue;
        }
        // The deadline is absolute, so waking early for another event just resumes the same wait.
        // On expiry the exit code is 128 plus the signal: 130 for Ctrl-C (SIGINT, 2) and 143 for
        // Ctrl-Break (SIGTERM, 15).
        if (changed_cv_.wait_until(lock, *give_up_) == std::cv_status::timeout && !quit_) {
            std::fputs("quillora-cast: still not stopped, ending now\n", stderr);
            std::fflush(stderr);
            ::ExitProcess(static_cast<UINT>(128 + first_signal_));
        }
    }
}

void CliEvents::Impl::Notify() {
    {
        const std::lock_guard lock(mutex_);
        changed_ = true;
    }
    changed_cv_.notify_all();
}

// Pending stops come before changes, and both before the deadline, so a deadline already past
// still delivers what is waiting. Without a deadline it blocks until an event comes.
CliEvent CliEvents::Impl::Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    std::unique_lock lock(mutex_);
    while (true) {
        if (stops_pending_ > 0) {
            --stops_pending_;
            return CliEvent::kStopSignal;
        }
        if (changed_) {
            changed_ = false;
            return CliEvent::kChanged;
        }
        // A time-out counts only if nothing arrived at the same moment; otherwise the loop goes
        // round again and returns that event.
        if (!deadline) {
            changed_cv_.wait(lock);
        } else if (changed_cv_.wait_until(lock, *deadline) == std::cv_status::timeout &&
                   stops_pending_ == 0 && !changed_) {
            return CliEvent::kTimeout;
        }
    }
}

CliEvents::CliEvents(std::chrono::milliseconds stop_grace)
    : impl_(std::make_unique<Impl>(stop_grace)) {}

// Defaulted here because unique_ptr can destroy Impl only where its definition is complete.
CliEvents::~CliEvents() = default;

void CliEvents::Notify() {
    impl_->Notify();
}

// Input lines feed the screen-view commands, which need the picture decoder
// the Windows edition does not have yet.
void CliEvents::WatchInput(int) {
    throw std::runtime_error("reading commands from the input is not available on Windows yet");
}

CliEvent CliEvents::Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    return impl_->Wait(deadline);
}

// There is never a line to take, since WatchInput always throws.
std::string CliEvents::TakeLine() {
    return {};
}

}  // namespace nimbrel::cast_cli
