// A display of its own in front of a test's Xvfb that turns clients away the way some X
// servers do: it accepts a connection and closes it at once, before the X handshake, so
// the client sees the server hang up ("xcb_connect failed, error=1", or XOpenDisplay
// returning null). Every other client is relayed to the real display byte for byte.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace nimbrel::testing {

class XDroppingProxy {
  public:
    struct Policy {
        int drop_first = 0;                           // the first clients turned away
        std::chrono::milliseconds after_close_ms{0};  // and any this soon after one left
    };

    // `target` is the real display (":N"). display() is empty when no display number
    // could be taken.
    XDroppingProxy(const std::string& target, Policy policy)
        : target_path_("/tmp/.X11-unix/X" + target.substr(1)), policy_(policy) {
        // A client writing to a connection the proxy just closed gets SIGPIPE; the
        // programs ignore it from main(), and so must a test process that is a client.
        signal(SIGPIPE, SIG_IGN);
        if (pipe(wake_) != 0) {
            return;
        }
        for (int number = 400; number < 500 && listener_ < 0; ++number) {
            TakeDisplay(number);
        }
        if (listener_ >= 0) {
            thread_ = std::thread([this] { Run(); });
        }
    }

    ~XDroppingProxy() {
        if (thread_.joinable()) {
            const char stop = 's';
            (void)!write(wake_[1], &stop, 1);
            thread_.join();
        }
        for (const Pair& pair : pairs_) {
            close(pair.client);
            close(pair.server);
        }
        if (listener_ >= 0) {
            close(listener_);
            unlink(socket_path_.c_str());
            unlink(lock_path_.c_str());
        }
        close(wake_[0]);
        close(wake_[1]);
    }

    XDroppingProxy(const XDroppingProxy&) = delete;
    XDroppingProxy& operator=(const XDroppingProxy&) = delete;

    const std::string& display() const { return display_; }
    int dropped() const { return dropped_.load(); }

  private:
    struct Pair {
        int client = -1;
        int server = -1;
    };
    using Clock = std::chrono::steady_clock;

    // Takes display `number` as X servers do: its lock file first, then its socket.
    void TakeDisplay(int number) {
        const std::string lock = "/tmp/.X" + std::to_string(number) + "-lock";
        const int lock_fd = open(lock.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0444);
        if (lock_fd < 0) {
            return;
        }
        char pid[16] = {};
        std::snprintf(pid, sizeof pid, "%10d\n", static_cast<int>(getpid()));
        (void)!write(lock_fd, pid, 11);
        close(lock_fd);
        const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
        const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = Address(path);
        if (fd >= 0 && access(path.c_str(), F_OK) != 0 &&
            bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(fd, 64) == 0) {
            listener_ = fd;
            socket_path_ = path;
            lock_path_ = lock;
            display_ = ":" + std::to_string(number);
            return;
        }
        if (fd >= 0) {
            close(fd);
        }
        unlink(lock.c_str());
    }

    static sockaddr_un Address(const std::string& path) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        return address;
    }

    void Run() {
        while (true) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listener_, POLLIN, 0}};
            for (const Pair& pair : pairs_) {
                fds.push_back({pair.client, POLLIN, 0});
                fds.push_back({pair.server, POLLIN, 0});
            }
            if (poll(fds.data(), fds.size(), -1) < 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                return;
            }
            // Departures first, so that a client that left and one that came in the same
            // turn are seen in that order.
            std::vector<Pair> open_pairs;
            for (std::size_t i = 0; i < pairs_.size(); ++i) {
                const Pair& pair = pairs_[i];
                const bool alive = Relay(fds[2 + 2 * i], pair.client, pair.server) &&
                                   Relay(fds[3 + 2 * i], pair.server, pair.client);
                if (alive) {
                    open_pairs.push_back(pair);
                } else {
                    close(pair.client);
                    close(pair.server);
                    last_close_ = Clock::now();
                }
            }
            pairs_ = std::move(open_pairs);
            if (fds[1].revents != 0) {
                Accept();
            }
        }
    }

    // Copies what `from` has to `to`; false when either side has gone.
    static bool Relay(const pollfd& polled, int from, int to) {
        if (polled.revents == 0) {
            return true;
        }
        char buffer[65536];
        const ssize_t got = read(from, buffer, sizeof buffer);
        if (got <= 0) {
            return false;
        }
        for (ssize_t sent = 0; sent < got;) {
            const ssize_t n =
                send(to, buffer + sent, static_cast<std::size_t>(got - sent), MSG_NOSIGNAL);
            if (n <= 0) {
                return false;
            }
            sent += n;
        }
        return true;
    }

    void Accept() {
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            return;
        }
        const bool soon_after_close = last_close_ != Clock::time_point{} &&
                                      Clock::now() - last_close_ < policy_.after_close_ms;
        if (accepted_++ < policy_.drop_first || soon_after_close) {
            close(client);
            ++dropped_;
            return;
        }
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address = Address(target_path_);
        if (server < 0 ||
            connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
            close(client);
            if (server >= 0) {
                close(server);
            }
            return;
        }
        pairs_.push_back({client, server});
    }

    const std::string target_path_;
    const Policy policy_;
    int wake_[2] = {-1, -1};
    int listener_ = -1;
    std::string socket_path_;
    std::string lock_path_;
    std::string display_;
    // The fields below belong to the relay thread.
    std::vector<Pair> pairs_;
    int accepted_ = 0;
    Clock::time_point last_close_{};
    std::atomic<int> dropped_{0};
    std::thread thread_;  // last: started once everything above is set
};

}  // namespace nimbrel::testing
