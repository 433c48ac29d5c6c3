// Starts, stops, losses and reconnections from several threads at once; run
// under ThreadSanitizer this also checks the locking discipline.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>

#include "controller_fixture.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

class ControllerStressTest : public ControllerFixture {
  protected:
    // A 300 ms window with 20 ms between attempts lets many reconnection episodes begin and end
    // within the 2 s run.
    ControllerStressTest() : ControllerFixture({300ms, 20ms}) {}
};

TEST_F(ControllerStressTest, ConcurrentStartsStopsAndLossesLeaveNoSessionBehind) {
    script_->receivers = {Receiver("Room 3", "127.0.0.1", 48210)};
    controller().DiscoverReceivers({});
    std::atomic<bool> done{false};
    const auto until = std::chrono::steady_clock::now() + 2s;

    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // t is captured by value because the loop changes it while the thread runs. As the seed it
        // gives the two threads different but repeatable choices, though the interleaving still
        // varies.
        threads.emplace_back([&, t] {
            std::mt19937 random(static_cast<unsigned>(t));
            while (!done.load()) {
                if (random() % 2 == 0) {
                    controller().StartCasting(0, 0, {});
                } else {
                    controller().StartCastingTo("127.0.0.2", 48210, 1, {});
                }
                (void)controller().GetStatus();
            }
        });
    }
    threads.emplace_back([&] {
        while (!done.load()) {
            controller().StopCasting();
            std::this_thread::sleep_for(3ms);
        }
    });
    threads.emplace_back([&] {
        std::mt19937 random(7);
        const std::vector<std::string> reasons = {"socket reset", "receiver sent STOP",
                                                  "receiver sent ERROR", ""};
        while (!done.load()) {
            const std::size_t count = script_->SessionCount();
            // Keeps the modulo below from dividing by zero before the first session exists.
            if (count > 0) {
                // The pick covers old sessions too, so a loss can arrive late from one that was
                // already stopped or replaced.
                script_->Session(random() % count)->End(reasons[random() % reasons.size()]);
            }
            std::this_thread::sleep_for(1ms);
        }
    });
    threads.emplace_back([&] {
        std::mt19937 random(11);
        const std::vector<StartScript> scripts = {StartScript::kSucceeds, StartScript::kFails,
                                                  StartScript::kReturnsNotRunning,
                                                  StartScript::kEndsWithStop};
        while (!done.load()) {
            {
                std::lock_guard lock(script_->mutex);
                // The cap keeps the queue from growing without bound when starts use up scripts
                // more slowly than this loop adds them.
                if (script_->next_scripts.size() < 8) {
                    script_->next_scripts.push_back(scripts[random() % scripts.size()]);
                }
            }
            std::this_thread::sleep_for(1ms);
        }
    });

    while (std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(50ms);
    }
    done.store(true);
    // The threads must be joined before the status is read, since a start still running could
    // rightly show Connecting.
    for (auto& thread : threads) {
        thread.join();
    }
    // Rules out a run that passes because hardly anything was started.
    EXPECT_GT(script_->SessionCount(), 10u);
    // Every start has returned: none may be left showing Connecting.
    const SenderStatus status = controller().GetStatus();
    EXPECT_NE(status.kind, StatusKind::kConnecting) << status.text;
    // The controller may still hold a session, so it has to go before the live count can be
    // expected to reach zero.
    DestroyController();
    EXPECT_EQ(g_live_sessions.load(), 0);
}

}  // namespace
}  // namespace nimbrel::test
