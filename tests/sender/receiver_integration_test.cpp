// Content jobs and the screen view against quillora-receiver over its real
// TLS control channel; the receiver checks every frame it gets and reports
// broken rules as "violation" events.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <iterator>

#include "controller_fixture.h"
#include "receiver/receiver_process.h"
#include "temp_files.h"

namespace nimbrel::test {
namespace {

using protocol::ContentKind;
using receiver::testing::ReceiverProcess;

// Each test starts a receiver process, points the script at it with Use and then drives the
// controller, checking what the controller reports or throws and often the receiver's event log
// too. Receivers are locals of the test body and are gone before the fixture destroys the
// controller, so a content job should be ended while its receiver still runs.
class ReceiverIntegrationTest : public ControllerFixture {
  protected:
    // Must run before the send or open that should reach this receiver, because the script holds a
    // single address. The receivers share kTestControlPort and are told apart by their loopback
    // address.
    void Use(const ReceiverProcess& receiver) {
        std::lock_guard lock(script_->mutex);
        script_->control_address = receiver.address();
        // The parameter does not hide the namespace here: a name before :: is looked up among
        // namespaces and types only.
        script_->control_port = receiver::testing::kTestControlPort;
    }
    static int CountEvents(const ReceiverProcess& receiver, const std::string& name) {
        return static_cast<int>(receiver.EventsNamed(name).size());
    }
    static std::vector<std::filesystem::path> InboxFiles(const ReceiverProcess& receiver) {
        std::vector<std::filesystem::path> files;
        // The iteration order is unspecified, so callers compare the size, emptiness or the name
        // of a single file.
        for (const auto& entry : std::filesystem::directory_iterator(receiver.inbox_dir())) {
            files.push_back(entry.path().filename());
        }
        return files;
    }
    // Events that name all the given pieces.
    static int Count(const ReceiverProcess& receiver, const std::vector<std::string>& pieces) {
        int count = 0;
        for (const std::string& line : receiver.Events()) {
            // The pieces may appear in any order within the line. An empty list would match every
            // line.
            bool all = true;
            for (const std::string& piece : pieces) {
                all = all && line.find(piece) != std::string::npos;
            }
            count += all ? 1 : 0;
        }
        return count;
    }
    static std::string ReadAll(const std::filesystem::path& path) {
        std::ifstream file(path, std::ios::binary);
        // A file that cannot be opened yields an empty string, so a missing file shows up as a
        // content mismatch.
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    bool WaitForFile(const std::string& file_name, ContentState state) {
        // Both name and state are needed: after one photo is done the status can still say kDone,
        // and a check of the state alone could accept that for the next job.
        return WaitForContent([&](const ContentStatus& status) {
            return status.file_name == file_name && status.state == state;
        });
    }

    // A member of the derived class, so it is destroyed before the base fixture's controller. A
    // job that reads from it has to be over by then.
    Files files_;
};

TEST_F(ReceiverIntegrationTest, PhotosShareOneSessionAndLandInTheInbox) {
    ReceiverProcess receiver("127.0.0.101", {});
    Use(receiver);
    controller().SendContentTo("127.0.0.101", ContentKind::kPhoto, "/pictures/beach.png");
    ASSERT_TRUE(WaitForFile("beach.png", ContentState::kDone))
        << controller().GetContentStatus().message;
    controller().SendContentTo("127.0.0.101", ContentKind::kPhoto, "/pictures/dusk.png");
    ASSERT_TRUE(WaitForFile("dusk.png", ContentState::kDone))
        << controller().GetContentStatus().message;
    EXPECT_EQ(controller().GetContentStatus().message, "Photo is showing on Manual receiver");
    controller().CancelContent();
    // Two photos but one connection: the second job reused the session the first had left open.
    EXPECT_EQ(CountEvents(receiver, "connection"), 1);
    EXPECT_EQ(InboxFiles(receiver).size(), 2u);
    EXPECT_EQ(CountEvents(receiver, "violation"), 0);
}

TEST_F(ReceiverIntegrationTest, TheReceiversVerdictCodesReachTheContentStatus) {
    struct Case {
        std::vector<std::string> arguments;
        std::int32_t code;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{"--offer-verdict", "1"}, 1, "Receiver declined the content"},
        {{"--complete-verdict", "3"}, 3, "Receiver declined the content"},
        {{"--capabilities", "0x800"},
         2,
         "The receiver does not accept photos; update Nimbrel on it"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string address = "127.0.0." + std::to_string(102 + index++);
        ReceiverProcess receiver(address, c.arguments);
        Use(receiver);
        controller().SendContentTo(address, ContentKind::kPhoto, "/p/x.png");
        // kDone also ends the wait, so an unexpected success fails on the checks below instead of
        // after 20 s.
        ASSERT_TRUE(WaitForContent([](const ContentStatus& status) {
            return status.state == ContentState::kFailed || status.state == ContentState::kDone;
        }));
        EXPECT_EQ(controller().GetContentStatus().code, c.code);
        EXPECT_EQ(controller().GetContentStatus().message, c.message);
        controller().CancelContent();
        EXPECT_EQ(CountEvents(receiver, "violation"), 0);
    }
}

TEST_F(ReceiverIntegrationTest, ScreenViewShowsTheReceiversPictureUntilStopped) {
    ReceiverProcess receiver("127.0.0.106", {});
    Use(receiver);
    // The promises and the counter are declared before session, so on an early return the session
    // is destroyed while the objects its callbacks refer to still exist.
    std::promise<protocol::ScreenViewConfig> config;
    std::promise<void> key_frame;
    std::atomic<int> frames{0};
    std::promise<std::string> closed;
    ScreenViewCallbacks callbacks;
    callbacks.on_video_config = [&](const protocol::ScreenViewConfig& c) {
        static std::once_flag once;
        std::call_once(once, [&] { config.set_value(c); });
    };
    callbacks.on_video_frame = [&](const std::uint8_t*, std::size_t, std::int64_t, bool key) {
        // frames++ yields 0 for just one frame, so the promise is set at most once, and only if
        // the very first frame is a key frame. Otherwise the wait below times out.
        if (frames++ == 0 && key) {
            key_frame.set_value();
        }
    };
    callbacks.on_closed = [&](const std::string& reason) { closed.set_value(reason); };
    auto session = controller().OpenScreenViewSession("127.0.0.106", std::move(callbacks));
    auto config_future = config.get_future();
    ASSERT_EQ(config_future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_GT(config_future.get().width, 0);
    ASSERT_EQ(key_frame.get_future().wait_for(std::chrono::seconds(20)), std::future_status::ready);
    session->SendKey(protocol::kViewKeyOk, protocol::KeyAction::kPress);
    session->SendKey(protocol::kViewKeyOk, protocol::KeyAction::kRelease);
    receiver.WaitForEvent("view_key", "", std::chrono::seconds(20));
    session->Stop();
    // A local Stop gives the reason "closed", unlike the one reported when the receiver ends the
    // session.
    EXPECT_EQ(closed.get_future().get(), "closed");
    // One event for the press and one for the release.
    EXPECT_EQ(CountEvents(receiver, "view_key"), 2);
    EXPECT_EQ(CountEvents(receiver, "keyframe_request"), 1);
    EXPECT_EQ(CountEvents(receiver, "violation"), 0);
    // The test passed only a host, so the port 48210 in the recorded target was filled in further
    // down.
    ASSERT_EQ(script_->control_targets.size(), 1u);
    EXPECT_EQ(script_->control_targets[0].port, 48210);
}

TEST_F(ReceiverIntegrationTest, ScreenViewReportsTheReceiversStopAndItsRefusal) {
    {
        // The block ends the first session and its receiver before the refusal is tried on another
        // one.
        ReceiverProcess receiver("127.0.0.107", {"--stop-after", "0.5"});
        Use(receiver);
        std::promise<std::string> closed;
        ScreenViewCallbacks callbacks;
        // A std::promise takes one value, so on_closed has to fire just once even though Stop
        // follows the receiver's own end.
        callbacks.on_closed = [&](const std::string& reason) { closed.set_value(reason); };
        auto session = controller().OpenScreenViewSession("127.0.0.107", std::move(callbacks));
        auto reason = closed.get_future();
        ASSERT_EQ(reason.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(reason.get(), "receiver ended the session");
        session->Stop();
    }
    ReceiverProcess content_only("127.0.0.108", {"--capabilities", "0x90"});
    Use(content_only);
    // The refusal comes as an exception from the open call itself, so the test needs no callbacks
    // here.
    try {
        controller().OpenScreenViewSession("127.0.0.108", {});
        FAIL() << "opened";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "receiver does not support screen view (update Quillora on the receiver)");
    }
}

TEST_F(ReceiverIntegrationTest, ADocumentArrivesWholeWithProgressInWholePercents) {
    ReceiverProcess receiver("127.0.0.111", {});
    Use(receiver);
    const std::string path = files_.Write("report.pdf", 3 * 1048576 + 524288);
    controller().SendContentTo("127.0.0.111", ContentKind::kDocument, path);
    ASSERT_TRUE(WaitForFile("report.pdf", ContentState::kDone))
        << controller().GetContentStatus().message;
    EXPECT_EQ(controller().GetContentStatus().message, "Document opened on Manual receiver");
    // The document has 3,670,016 bytes. After 1, 2 and 3 times 1,048,576 bytes the share is 28.57,
    // 57.14 and 85.71 percent, cut to 28, 57 and 85; the last half step gives 100.
    EXPECT_EQ(SendingPercents(), (std::vector<std::int32_t>{28, 57, 85, 100}));
    controller().CancelContent();
    ASSERT_EQ(InboxFiles(receiver), (std::vector<std::filesystem::path>{"report.pdf"}));
    // Comparing inside EXPECT_TRUE keeps gtest from printing both 3.5 MiB strings on a mismatch.
    EXPECT_TRUE(ReadAll(std::filesystem::path(receiver.inbox_dir()) / "report.pdf") ==
                ReadAll(path));
    EXPECT_EQ(CountEvents(receiver, "violation"), 0);
}

TEST_F(ReceiverIntegrationTest, AnotherHostClosesTheFirstReceiversSession) {
    ReceiverProcess first("127.0.0.112", {});
    ReceiverProcess second("127.0.0.113", {});
    Use(first);
    controller().SendContentTo("127.0.0.112", ContentKind::kPhoto, "/p/one.png");
    ASSERT_TRUE(WaitForFile("one.png", ContentState::kDone));
    // Switched only once the first job is done, so that job cannot be sent to the second receiver.
    Use(second);
    controller().SendContentTo("127.0.0.113", ContentKind::kPhoto, "/p/two.png");
    ASSERT_TRUE(WaitForFile("two.png", ContentState::kDone));
    // The first receiver saw its session end before the second one was used;
    // the second stays open for more photos.
    EXPECT_EQ(CountEvents(first, "closed"), 1);
    EXPECT_EQ(CountEvents(second, "closed"), 0);
    controller().CancelContent();
    EXPECT_EQ(CountEvents(first, "violation") + CountEvents(second, "violation"), 0);
}

TEST_F(ReceiverIntegrationTest, ADocumentOfExactlyTheLimitIsOffered) {
    ReceiverProcess receiver("127.0.0.114", {});
    Use(receiver);
    // 209,715,200 bytes is 200 times 1,048,576.
    controller().SendContentTo("127.0.0.114", ContentKind::kDocument,
                               files_.Sparse("limit.bin", 209'715'200));
    // Accepted by both sides: the transfer starts. Cancel it there.
    ASSERT_TRUE(WaitForContent([](const ContentStatus& status) {
        // A percentage above 0 means the offer was accepted and data is moving. kFailed ends the
        // wait as well, so a refusal is reported at once with its message.
        return (status.state == ContentState::kSending && status.percent > 0) ||
               status.state == ContentState::kFailed;
    }));
    EXPECT_EQ(controller().GetContentStatus().state, ContentState::kSending)
        << controller().GetContentStatus().message;
    controller().CancelContent();
    EXPECT_EQ(Count(receiver, {"content_offer", "\"size\":209715200"}), 1);
    EXPECT_EQ(Count(receiver, {"content_result", "\"stage\":\"offer\"", "\"code\":0"}), 1);
    EXPECT_EQ(CountEvents(receiver, "violation"), 0);
}

TEST_F(ReceiverIntegrationTest, AStopBetweenJobsMakesTheNextJobOpenANewSession) {
    ReceiverProcess receiver("127.0.0.115", {"--stop-after", "1.5"});
    Use(receiver);
    controller().SendContentTo("127.0.0.115", ContentKind::kPhoto, "/p/a.png");
    ASSERT_TRUE(WaitForFile("a.png", ContentState::kDone));
    // Without this wait the second job could still find the old session open, and the count of two
    // connections would depend on timing.
    receiver.WaitForEvent("closed", "", std::chrono::seconds(20));
    controller().SendContentTo("127.0.0.115", ContentKind::kPhoto, "/p/b.png");
    ASSERT_TRUE(WaitForFile("b.png", ContentState::kDone))
        << controller().GetContentStatus().message;
    EXPECT_EQ(CountEvents(receiver, "connection"), 2);
    controller().CancelContent();
    EXPECT_EQ(CountEvents(receiver, "violation"), 0);
}

TEST_F(ReceiverIntegrationTest, CancelDuringSendingAbandonsTheItemAndTheNextJobWorks) {
    ReceiverProcess receiver("127.0.0.116", {});
    Use(receiver);
    // 157,286,400 bytes stay under the limit tested above and leave time to cancel midway.
    controller().SendContentTo("127.0.0.116", ContentKind::kDocument,
                               files_.Sparse("large.iso", 150 * 1048576));
    ASSERT_TRUE(WaitForContent([](const ContentStatus& status) {
        return status.state == ContentState::kSending && status.percent > 0;
    }));
    controller().CancelContent();
    // Idle is expected as soon as CancelContent returns, without a wait.
    EXPECT_EQ(controller().GetContentStatus().state, ContentState::kIdle);
    // The receiver is another process and logs the abandoned item in its own time, so the event is
    // waited for before it is counted.
    receiver.WaitForEvent("content_abandoned", "", std::chrono::seconds(20));
    EXPECT_EQ(CountEvents(receiver, "content_abandoned"), 1);
    // An abandoned item must leave nothing in the inbox, not even the part that had arrived.
    EXPECT_TRUE(InboxFiles(receiver).empty());

    controller().SendContentTo("127.0.0.116", ContentKind::kPhoto, "/p/after.png");
    ASSERT_TRUE(WaitForFile("after.png", ContentState::kDone))
        << controller().GetContentStatus().message;
    controller().CancelContent();
    EXPECT_EQ(CountEvents(receiver, "violation"), 0);
}

TEST_F(ReceiverIntegrationTest, ScreenViewRefusesWrongAnswersAndALateHandshake) {
    struct Case {
        std::vector<std::string> arguments;
        std::string error;
    };
    const std::vector<Case> cases = {
        {{"--hello-reply", "error"}, "expected HELLO_ACK"},
        {{"--hello-reply", "start-ack"}, "expected HELLO_ACK"},
        // Each answer alone is in time; together they pass the deadline,
        // which counts from the start of the handshake.
        {{"--reply-delay", "2.6"}, "receiver did not answer in time"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.error);
        const std::string address = "127.0.0." + std::to_string(117 + index++);
        ReceiverProcess receiver(address, c.arguments);
        Use(receiver);
        // With a reply delay of 2.6 s, two answers take 5.2 s in all. A deadline restarted at each
        // answer would let that session open.
        try {
            controller().OpenScreenViewSession(address, {});
            // Unlike FAIL, this does not return from the test, so the remaining cases still run.
            ADD_FAILURE() << "opened";
        } catch (const std::runtime_error& error) {
            EXPECT_EQ(std::string(error.what()), c.error);
        }
    }
}

}  // namespace
}  // namespace nimbrel::test
