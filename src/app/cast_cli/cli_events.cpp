/*
 * Turns stop signals, wake-ups, input lines and deadlines into one event at a time for the thread
 * that calls Wait. CliEvents only forwards to Impl. SIGINT and SIGTERM are blocked and read from
 * signal_fd_ by the signal thread, which adds one to stop_fd_ for each; Wait polls that counter
 * beside wake_fd_ and the input descriptor. The threads pass news through these counters rather
 * than a lock, while the input buffer is used by Wait and TakeLine without one, so both belong on
 * the same thread.
 */
#include "app/cast_cli/cli_events.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "base/unique_fd.h"

namespace nimbrel::cast_cli {
namespace {

sigset_t StopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    return signals;
}

// An eventfd takes exactly eight bytes per write, hence the 64-bit value.
void AddOne(int event_fd) {
    const std::uint64_t one = 1;
    // A full counter already means "more"; nothing else can go wrong here.
    [[maybe_unused]] const ssize_t written = write(event_fd, &one, sizeof one);
}

// Async-signal-safe: the process may be stuck anywhere.
[[noreturn]] void EndStuckProcess(int signal_number) {
    static constexpr char kText[] = "quillora-cast: still not stopped, ending now\n";
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, kText, sizeof kText - 1);
    // _exit skips exit handlers and static destructors, which could block on whatever holds the
    // process up.
    _exit(128 + signal_number);
}

}  // namespace

class CliEvents::Impl {
  public:
    explicit Impl(std::chrono::milliseconds stop_grace);
    ~Impl();
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;

    void Notify();
    void WatchInput(int fd);
    CliEvent Wait(std::optional<std::chrono::steady_clock::time_point> deadline);
    std::string TakeLine();

  private:
    bool HasLine() const;
    void SignalLoop();

    const std::chrono::milliseconds stop_grace_;
    // The mask the constructor found, put back by the destructor or when construction fails.
    sigset_t previous_mask_{};
    // Not a semaphore: one read clears the whole count, so five Notify calls before a Wait give a
    // single kChanged.
    UniqueFd wake_fd_;
    UniqueFd signal_fd_;  // the signal thread's
    UniqueFd stop_fd_;    // counts stop signals for Wait
    UniqueFd quit_fd_;    // ends the signal thread
    std::thread signal_thread_;
    // -1 while no input is watched, and again once the input has ended or failed.
    int input_fd_ = -1;
    // Bytes read but not yet taken; may hold several lines and the start of another.
    std::string input_;
};

CliEvents::CliEvents(std::chrono::milliseconds stop_grace)
    : impl_(std::make_unique<Impl>(stop_grace)) {}

CliEvents::~CliEvents() = default;

void CliEvents::Notify() {
    impl_->Notify();
}

void CliEvents::WatchInput(int fd) {
    impl_->WatchInput(fd);
}

CliEvent CliEvents::Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    return impl_->Wait(deadline);
}

std::string CliEvents::TakeLine() {
    return impl_->TakeLine();
}

CliEvents::Impl::Impl(std::chrono::milliseconds stop_grace) : stop_grace_(stop_grace) {
    const sigset_t signals = StopSignals();
    // Must come before signalfd, which receives only blocked signals, and before the thread
    // starts, since a thread inherits its creator's mask.
    pthread_sigmask(SIG_BLOCK, &signals, &previous_mask_);
    signal_fd_.Reset(signalfd(-1, &signals, SFD_CLOEXEC | SFD_NONBLOCK));
    wake_fd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    // A semaphore: each read takes one signal.
    stop_fd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK | EFD_SEMAPHORE));
    quit_fd_.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!signal_fd_.IsValid() || !wake_fd_.IsValid() || !stop_fd_.IsValid() ||
        !quit_fd_.IsValid()) {
        // The destructor does not run when a constructor throws, so the mask is restored by hand
        // here and below.
        pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
        throw std::runtime_error("cannot set up the signal and wake-up descriptors");
    }
    try {
        signal_thread_ = std::thread([this] { SignalLoop(); });
    } catch (const std::system_error&) {
        pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
        throw std::runtime_error("cannot start the signal thread");
    }
}

CliEvents::Impl::~Impl() {
    // The thread must be joined before the drain below, or both would read signal_fd_ and the mask
    // could change under a running loop.
    AddOne(quit_fd_.Get());
    signal_thread_.join();
    // A second Ctrl-C while the first was being handled must not kill the
    // process on its way out once the mask is back: take what is pending.
    signalfd_siginfo info{};
    while (read(signal_fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
    }
    signal_fd_.Reset();
    pthread_sigmask(SIG_SETMASK, &previous_mask_, nullptr);
}

// Sleeps without a timeout until the first stop signal, then only until give_up. With a grace of
// 10 s, a SIGINT at 0 s and a SIGTERM at 4 s still end the process at 10 s, with status 128 + 2 =
// 130. Only quit_fd_ calls this off.
void CliEvents::Impl::SignalLoop() {
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> give_up;
    int first_signal = 0;
    while (true) {
        int timeout_ms = -1;
        if (give_up) {
            // Rounded up so that a remainder of 0.4 ms waits 1 ms instead of counting as expired.
            const auto left =
                std::chrono::ceil<std::chrono::milliseconds>(*give_up - Clock::now()).count();
            if (left <= 0) {
                EndStuckProcess(first_signal);
            }
            timeout_ms = static_cast<int>(left);
        }
        pollfd fds[2] = {{signal_fd_.Get(), POLLIN, 0}, {quit_fd_.Get(), POLLIN, 0}};
        if (poll(fds, 2, timeout_ms) < 0 && errno != EINTR) {
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        signalfd_siginfo info{};
        // Empties the descriptor; it is non-blocking, so the read after the last signal fails and
        // ends the loop instead of hanging the thread.
        while (read(signal_fd_.Get(), &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            // Only the first signal sets the limit and the exit status; later ones must not extend
            // the grace period.
            if (!give_up) {
                first_signal = static_cast<int>(info.ssi_signo);
                give_up = Clock::now() + stop_grace_;
            }
            AddOne(stop_fd_.Get());
        }
    }
}

void CliEvents::Impl::Notify() {
    AddOne(wake_fd_.Get());
}

void CliEvents::Impl::WatchInput(int fd) {
    input_fd_ = fd;
}

bool CliEvents::Impl::HasLine() const {
    return input_.find('\n') != std::string::npos;
}

// Splits at the first line end and drops it: "ab\ncd" returns "ab" and keeps "cd". Without a line
// end, it hands over whatever is buffered.
std::string CliEvents::Impl::TakeLine() {
    const auto end = input_.find('\n');
    if (end == std::string::npos) {
        return std::exchange(input_, {});
    }
    std::string line = input_.substr(0, end);
    input_.erase(0, end + 1);
    return line;
}

CliEvent CliEvents::Impl::Wait(std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (true) {
        // One read can bring several lines, so the buffer is checked before polling again; poll
        // would not report bytes already read. A line left untaken makes the next Wait return
        // kInput at once.
        if (HasLine()) {
            return CliEvent::kInput;
        }
        int timeout_ms = -1;
        if (deadline) {
            const auto left = std::chrono::ceil<std::chrono::milliseconds>(
                *deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return CliEvent::kTimeout;
            }
            // Capped at a minute so that the value fits poll's int: a 31,536,000 s duration is
            // 31,536,000,000 ms, far above its limit. When the cap runs out first, the loop works
            // out the remaining time again.
            timeout_ms = static_cast<int>(std::min<std::int64_t>(left.count(), 60'000));
        }
        pollfd fds[3] = {
            {stop_fd_.Get(), POLLIN, 0}, {wake_fd_.Get(), POLLIN, 0}, {input_fd_, POLLIN, 0}};
        const int count = poll(fds, input_fd_ >= 0 ? 3 : 2, timeout_ms);
        if (count < 0 && errno != EINTR) {
            throw std::runtime_error("poll failed");
        }
        if (count <= 0) {
            continue;
        }
        // Stop signals go before changes, so a stream of Notify calls cannot hold back Ctrl-C. A
        // pending change stays counted in wake_fd_ for the next Wait.
        if (fds[0].revents & POLLIN) {
            std::uint64_t one = 0;
            [[maybe_unused]] const ssize_t got = read(stop_fd_.Get(), &one, sizeof one);
            return CliEvent::kStopSignal;
        }
        if (fds[1].revents & POLLIN) {
            std::uint64_t value = 0;
            [[maybe_unused]] const ssize_t got = read(wake_fd_.Get(), &value, sizeof value);
            return CliEvent::kChanged;
        }
        // Tests for any flag, not just POLLIN, because a closed pipe may report only POLLHUP; the
        // read then finds the end.
        if (input_fd_ >= 0 && fds[2].revents != 0) {
            char buffer[4096];
            const ssize_t got = read(input_fd_, buffer, sizeof buffer);
            if (got > 0) {
                input_.append(buffer, static_cast<std::size_t>(got));
                continue;
            }
            if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
                continue;
            }
            // An ended input stays readable, so polling it further would make poll return at once
            // every time.
            input_fd_ = -1;
            if (!input_.empty()) {
                input_.push_back('\n');  // the last line had no line end
                continue;
            }
            return CliEvent::kInputEnded;
        }
    }
}

}  // namespace nimbrel::cast_cli
