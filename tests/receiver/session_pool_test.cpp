#include "session_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace nimbrel::receiver {
namespace {

// A session that runs until it is asked to stop and tells when it is gone.
// Before HELLO it can be dropped, which ends it like a stop unless it is one
// that takes its time to end.
class HeldSession final : public PooledSession {
  public:
    enum class Stage { kPastHello, kBeforeHello, kBeforeHelloSlowToEnd };

    explicit HeldSession(std::atomic<int>& alive, Stage stage = Stage::kPastHello,
                         std::string name = {}, std::vector<std::string>* dropped = nullptr)
        : alive_(alive), stage_(stage), name_(std::move(name)), dropped_(dropped) {
        ++alive_;
    }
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
    bool DropBeforeHello() override {
        if (stage_ == Stage::kPastHello) {
            return false;
        }
        if (dropped_ != nullptr) {
            dropped_->push_back(name_);
        }
        if (stage_ == Stage::kBeforeHello) {
            RequestStop();
        }
        return true;
    }

  private:
    std::atomic<int>& alive_;
    const Stage stage_;
    const std::string name_;
    std::vector<std::string>* const dropped_;  // the test's thread only
    std::mutex mutex_;
    std::condition_variable stop_changed_;
    bool stop_ = false;
};

using Stage = HeldSession::Stage;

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

TEST(SessionPoolTest, AFullListenerDropsItsLongestWaitingSessionBeforeHello) {
    std::atomic<int> alive{0};
    std::vector<std::string> dropped;
    SessionPool pool(SessionLimits{3, 2});
    auto start = [&](const char* listener, const char* peer, Stage stage, const char* name) {
        return pool.Start(listener, peer,
                          std::make_unique<HeldSession>(alive, stage, name, &dropped));
    };
    ASSERT_EQ(start("cast", "10.0.0.1", Stage::kPastHello, "sender"), Admission::kStarted);
    ASSERT_EQ(start("control", "10.0.0.9", Stage::kBeforeHello, "other port"), Admission::kStarted);
    ASSERT_EQ(start("cast", "10.0.0.2", Stage::kBeforeHello, "first mute"), Admission::kStarted);
    ASSERT_EQ(start("cast", "10.0.0.2", Stage::kBeforeHello, "second mute"), Admission::kStarted);
    // An address at its own cap makes no room for itself.
    EXPECT_EQ(start("cast", "10.0.0.2", Stage::kBeforeHello, "third mute"), Admission::kPeerFull);
    EXPECT_TRUE(dropped.empty());
    // Newcomers from elsewhere take the mute ones' places, longest waiting first,
    // and never that of a session past HELLO or on another port.
    EXPECT_EQ(start("cast", "10.0.0.3", Stage::kPastHello, "late sender"), Admission::kStarted);
    EXPECT_EQ(dropped, (std::vector<std::string>{"first mute"}));
    EXPECT_EQ(start("cast", "10.0.0.4", Stage::kPastHello, "later sender"), Admission::kStarted);
    EXPECT_EQ(start("cast", "10.0.0.5", Stage::kPastHello, "too late"), Admission::kListenerFull);
    EXPECT_EQ(dropped, (std::vector<std::string>{"first mute", "second mute"}));
    pool.StopAll();
    EXPECT_EQ(alive, 0);
}

TEST(SessionPoolTest, DroppedSessionsStillEndingKeepTheirPlacesWhenThereAreTooMany) {
    // Dropping frees a place before the dropped thread is gone; without a bound a
    // flood of newcomers could pile up threads faster than they end.
    std::atomic<int> alive{0};
    SessionPool pool(SessionLimits{1, 8});
    auto start = [&](const char* peer) {
        return pool.Start("cast", peer,
                          std::make_unique<HeldSession>(alive, Stage::kBeforeHelloSlowToEnd));
    };
    EXPECT_EQ(start("10.0.0.1"), Admission::kStarted);
    EXPECT_EQ(start("10.0.0.2"), Admission::kStarted);  // the first one is ending
    EXPECT_EQ(start("10.0.0.3"), Admission::kListenerFull);
    pool.StopAll();
    EXPECT_EQ(alive, 0);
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
