// quillora-cast and the POSIX stop signals: SIGTERM and SIGINT stop a cast,
// also one whose start hangs, and end a main thread that never looks.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>

#include "app/history.h"
#include "cast_command_fixture.h"

namespace nimbrel::cast_cli {
namespace {

// A SIGTERM, then stuck where no event is seen (as on a FIFO among the data
// files, before they were opened without blocking).
void StopSignalWhileStuck() {
    CliEvents events(std::chrono::milliseconds(50));
    kill(getpid(), SIGTERM);
    int never_written[2] = {-1, -1};
    if (pipe(never_written) == 0) {
        char byte = 0;
        [[maybe_unused]] const ssize_t got = read(never_written[0], &byte, 1);
    }
    std::_Exit(0);
}

// The main thread can be stuck where it sees no event (a blocking open, a
// hung library call): the signal thread still ends the process.
TEST(CliEventsDeathTest, AStopSignalEndsAMainThreadThatNeverWaits) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(StopSignalWhileStuck(), ::testing::ExitedWithCode(128 + SIGTERM),
                "still not stopped");
}

TEST_F(CastCommandTest, StopSignalStopsTheCast) {
    struct Case {
        const char* name;
        std::vector<std::string> args;
        Meanwhile meanwhile;
    };
    const Case cases[] = {
        {"SIGTERM",
         {"cast", "127.0.0.9"},
         [](BackendScript&, const StatusFeed& feed) {
             WaitUntilCasting(feed);
             kill(getpid(), SIGTERM);
         }},
        {"SIGINT",
         {"cast", "127.0.0.9"},
         [](BackendScript&, const StatusFeed& feed) {
             WaitUntilCasting(feed);
             kill(getpid(), SIGINT);
         }},
        // The second arrives while the first is handled; it must not end the
        // process once the signal mask is restored.
        {"SIGINT twice",
         {"cast", "127.0.0.9"},
         [](BackendScript& script, const StatusFeed& feed) {
             WaitUntilCasting(feed);
             kill(getpid(), SIGINT);
             auto probe = script.Session(0);
             std::unique_lock lock(probe->mutex);
             probe->changed.wait(lock, [&] { return probe->stopped; });
             kill(getpid(), SIGINT);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        script_ = std::make_shared<BackendScript>();
        EXPECT_EQ(Run(c.args, c.meanwhile), kExitDone);
        EXPECT_EQ(script_->Session(0)->stop_calls, 1);
        EXPECT_EQ(Lines().back(), "status Ready: Casting stopped");
    }
}

TEST_F(CastCommandTest, StopSignalDuringAStartThatHangsEndsIt) {
    script_->then = StartScript::kBlocksUntilStopped;
    const int status = Run({"cast", "127.0.0.9"}, [](BackendScript& script, const StatusFeed&) {
        script.WaitForSessions(1);
        script.Session(0)->WaitUntilStartEntered();
        kill(getpid(), SIGTERM);
    });
    EXPECT_EQ(status, kExitFailed);
    EXPECT_GE(script_->Session(0)->stop_calls, 1);
    EXPECT_TRUE(LoadHistory().empty());
}

}  // namespace
}  // namespace nimbrel::cast_cli
