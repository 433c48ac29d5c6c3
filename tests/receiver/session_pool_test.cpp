#include "session_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <utility>

namespace nimbrel::receiver {
namespace {

// A session that runs until it is asked to stop and tells when it is gone.
class HeldSession final : public PooledSession {
  public:
    explicit HeldSession(std::atomic<int>& alive) : alive_(alive) { ++alive_; }
    ~HeldSession() override { --alive_; }

    void Run() override {
        std::unique_lock lock(mutex_);
        stop_changed_.wait(lock, [this] { return stop_; });
    }
    void RequestStop() override {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
        }
        stop_changed_.notify_all();
    }

  private:
    std::atomic<int>& alive_;
    std::mutex mutex_;
    std::condition_variable stop_changed_;
    bool stop_ = false;
};

TEST(SessionPoolTest, CapsPerListenerAndPerPeer) {
    std::atomic<int> alive{0};
    SessionPool pool(SessionLimits{3, 2});
    auto start = [&](const char* listener, const char* peer) {
        return pool.Start(listener, peer, std::make_unique<HeldSession>(alive));
    };
    EXPECT_EQ(start("cast", "10.0.0.1"), Admission::kStarted);
    EXPECT_EQ(start("cast", "10.0.0.1"), Admission::kStarted);
    EXPECT_EQ(start("control", "10.0.0.1"), Admission::kPeerFull);
    EXPECT_EQ(start("cast", "10.0.0.2"), Admission::kStarted);
    EXPECT_EQ(start("cast", "10.0.0.3"), Admission::kListenerFull);
    EXPECT_EQ(start("control", "10.0.0.3"), Admission::kStarted);
    // Refused sessions are destroyed at once, which closes their connections.
    EXPECT_EQ(alive, 4);
    pool.StopAll();
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(start("cast", "10.0.0.4"), Admission::kStopped);
}

TEST(SessionPoolTest, NoThreadRefusesTheConnectionAndTheReceiverGoesOn) {
    std::atomic<int> alive{0};
    bool fail_next = true;
    SessionPool pool(SessionLimits{}, [&fail_next](std::function<void()> body) {
        if (std::exchange(fail_next, false)) {
            throw std::system_error(
                std::make_error_code(std::errc::resource_unavailable_try_again));
        }
        return std::thread(std::move(body));
    });
    EXPECT_EQ(pool.Start("cast", "10.0.0.1", std::make_unique<HeldSession>(alive)),
              Admission::kNoThread);
    EXPECT_EQ(alive, 0);
    EXPECT_EQ(pool.Start("cast", "10.0.0.1", std::make_unique<HeldSession>(alive)),
              Admission::kStarted);
    EXPECT_EQ(alive, 1);
}

}  // namespace
}  // namespace nimbrel::receiver
