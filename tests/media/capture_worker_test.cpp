/*
 * Exercises the life of a CaptureWorker thread: a refused second start, restarts, a stop that
 * interrupts a wait, a stop from the thread itself, and a thread that ends on its own. Several
 * worker functions sit in a long WaitForStopFor, so those tests finish quickly only if Stop wakes
 * them.
 */
#include "media/capture_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>

namespace nimbrel {
namespace {

using namespace std::chrono_literals;

TEST(CaptureWorker, SecondStartThrowsAndLeavesTheRunningThreadAlone) {
    CaptureWorker worker("capture is already running");
    worker.Start([&] { worker.WaitForStopFor(std::chrono::hours(1)); });
    try {
        worker.Start([] {});
        FAIL() << "second Start did not throw";
    } catch (const std::logic_error& error) {
        EXPECT_STREQ(error.what(), "capture is already running");
    }
    EXPECT_TRUE(worker.running());
    worker.Stop();
    EXPECT_FALSE(worker.running());
}

TEST(CaptureWorker, StartsAgainAfterStop) {
    CaptureWorker worker("capture is already running");
    std::atomic<int> runs{0};
    for (int i = 0; i < 3; ++i) {
        worker.Start([&] {
            ++runs;
            worker.WaitForStopFor(10s);
        });
        // Stop can arrive before the new thread reaches its function; a total of 3 needs that
        // function to run all the same.
        worker.Stop();
    }
    EXPECT_EQ(runs.load(), 3);
}

TEST(CaptureWorker, StopWakesALongWaitAtOnce) {
    CaptureWorker worker("capture is already running");
    std::promise<bool> woke;
    // The promise carries the wait's result: true means a stop ended it, not the hour running out.
    worker.Start([&] { woke.set_value(worker.WaitForStopFor(std::chrono::hours(1))); });
    worker.Stop();
    EXPECT_TRUE(woke.get_future().get());
}

TEST(CaptureWorker, StopFromTheWorkerThreadDoesNotDeadlock) {
    CaptureWorker worker("capture is already running");
    std::promise<void> returned;
    worker.Start([&] {
        // A thread cannot join itself, so this call has to return without waiting for the thread
        // to end.
        worker.Stop();  // as a sink callback on the capture thread might
        returned.set_value();
    });
    EXPECT_EQ(returned.get_future().wait_for(5s), std::future_status::ready);
    worker.Stop();
    EXPECT_FALSE(worker.running());
    worker.Start([] {});  // the ended thread is joined by the next Start
    worker.Stop();
}

TEST(CaptureWorker, ThreadEndingOnItsOwnClearsRunning) {
    CaptureWorker worker("audio capture is already running");
    worker.Start([] { throw std::runtime_error("device gone"); });
    // Nothing calls Stop here, so the test polls, with up to 500 sleeps of 1 ms, for the throw to
    // clear the flag.
    for (int i = 0; i < 500 && worker.running(); ++i) {
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_FALSE(worker.running());
}

}  // namespace
}  // namespace nimbrel
