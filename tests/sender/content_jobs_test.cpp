// Content jobs: refusals, the busy rule, cancelling, and transfers through a
// scripted receiver on the control channel.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <filesystem>
#include <fstream>
#include <random>

#include "control_peer/content_receiver_script.h"
#include "control_peer/control_server.h"
#include "controller_fixture.h"
#include "sender/content_busy_error.h"
#include "temp_files.h"

namespace nimbrel::test {
namespace {

using protocol::ContentKind;

// Jobs run on a worker of the controller, so these tests wait for a state instead of expecting it
// right after sending. Without UseServer a job has no control channel to reach and fails when it
// tries to connect.
class ContentJobsTest : public ControllerFixture {
  protected:
    // Directs the connections that jobs open from now on to this server, whatever host the job
    // names. The lock is needed because a worker may be using the script at the same time.
    void UseServer(const ControlServer& server) {
        std::lock_guard lock(script_->mutex);
        script_->control_address = server.Address();
        script_->control_port = server.Port();
    }
    // Until the job has ended and its last notification has been recorded too (the
    // live state can say Done a moment before that notification arrives).
    bool WaitUntilFinished() {
        const auto finished = [](ContentState state) {
            return state == ContentState::kDone || state == ContentState::kFailed;
        };
        if (!WaitForContent([&](const ContentStatus& status) { return finished(status.state); })) {
            return false;
        }
        // Polls for at most 500 times 10 ms, five seconds, so a notification that never comes
        // fails the test instead of hanging it.
        for (int attempt = 0; attempt < 500; ++attempt) {
            const std::vector<ContentState> states = States();
            if (!states.empty() && finished(states.back())) {
                return true;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }
    // The announced states in order, without repeats. Idle is skipped only while the list is
    // empty, so the idle announced by a cancel after a job still appears at the end.
    std::vector<ContentState> States() {
        std::vector<ContentState> states;
        for (const ContentStatus& status : ContentHistory()) {
            if (states.empty() && status.state == ContentState::kIdle) {
                continue;  // notifications of the cast side before the first job
            }
            // Progress is announced as several kSending notifications in a row; they count as one
            // state here.
            if (states.empty() || states.back() != status.state) {
                states.push_back(status.state);
            }
        }
        return states;
    }

    Files files_;
    // Filled by the server handlers and shared by every server in a test, so the contents of
    // several connections collect in one list.
    ContentReceiverLog log_;
};

TEST_F(ContentJobsTest, RefusesBadRequestsBeforeAnyJobStarts) {
    struct Case {
        std::string host;
        ContentKind kind;
        std::string path;
        std::string error;
    };
    // Each row has a single bad field, so the message shows which check refused it. The value 3 is
    // neither of the two supported kinds.
    const std::vector<Case> cases = {
        {"", ContentKind::kPhoto, "a.jpg", "host is empty"},
        {"10.0.0.3", static_cast<ContentKind>(3), "a.mp4",
         "only photos and documents are supported"},
        {"10.0.0.3", ContentKind::kDocument, "", "file path is empty"},
    };
    for (const Case& c : cases) {
        try {
            controller().SendContentTo(c.host, c.kind, c.path);
            // ADD_FAILURE does not leave the test, so the remaining rows still run.
            ADD_FAILURE() << "accepted " << c.error;
        } catch (const std::invalid_argument& error) {
            EXPECT_EQ(error.what(), c.error);
        }
    }
    // No discovery has run, so the list is empty and even index 0 is out of range.
    EXPECT_THROW(controller().SendContent(0, ContentKind::kPhoto, "a.jpg"), std::out_of_range);
    EXPECT_EQ(controller().GetContentStatus().state, ContentState::kIdle);
    // A refused request leaves no trace: announcing anything would make a UI show a job that never
    // existed.
    EXPECT_EQ(Notifications(), 0);
}

TEST_F(ContentJobsTest, ASecondJobIsRefusedWhileTheFirstRunsAndAcceptedAfterIt) {
    // Holds the worker in the photo's preparation until ReleasePhoto, so the first job is certain
    // to be running when the second is sent. The error then ends it without needing a server.
    script_->photo_blocks = true;
    script_->photo_error = "not a picture";
    controller().SendContentTo("10.0.0.3", ContentKind::kPhoto, "/pictures/beach.png");
    ContentStatus status = controller().GetContentStatus();
    // Already set when SendContentTo returns, and the held worker cannot have moved on from it.
    EXPECT_EQ(status.state, ContentState::kPreparing);
    EXPECT_EQ(status.message, "Preparing beach.png...");
    EXPECT_EQ(status.file_name, "beach.png");
    EXPECT_EQ(status.receiver_name, "Manual receiver");
    try {
        controller().SendContentTo("10.0.0.3", ContentKind::kPhoto, "/pictures/b.png");
        FAIL() << "accepted";
    } catch (const ContentBusyError& error) {
        EXPECT_STREQ(error.what(), "a content transfer is already in progress");
    }
    script_->ReleasePhoto();
    ASSERT_TRUE(WaitUntilFinished());
    status = controller().GetContentStatus();
    EXPECT_EQ(status.state, ContentState::kFailed);
    EXPECT_EQ(status.message, "not a picture");
    // A picture that cannot be prepared has no code of its own, unlike the oversized document
    // below, which reports 5.
    EXPECT_EQ(status.code, -1);

    // The failed job is over: the next one is accepted (and joins the old worker).
    for (int i = 0; i < 200; ++i) {
        // The status can show the failure slightly before the controller stops counting the job as
        // running, so a busy refusal is retried for up to 200 times 5 ms, one second.
        try {
            controller().SendContentTo("10.0.0.3", ContentKind::kPhoto, "/pictures/c.png");
            break;
        } catch (const ContentBusyError&) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    }
    ASSERT_TRUE(WaitForContent([](const ContentStatus& s) { return s.file_name == "c.png"; }));
}

TEST_F(ContentJobsTest, CancelReturnsToIdleAndTheWorkersLaterResultIsIgnored) {
    script_->photo_blocks = true;
    controller().SendContentTo("10.0.0.3", ContentKind::kPhoto, "/pictures/beach.png");
    // CancelContent waits for the worker, which is itself waiting for the photo, so the release
    // has to come from another thread. The 50 ms let the cancel begin first; the worker then gets
    // its photo when the job is already cancelled.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        script_->ReleasePhoto();
    });
    controller().CancelContent();  // returns once the worker has ended
    release.join();
    const ContentStatus status = controller().GetContentStatus();
    EXPECT_EQ(status.state, ContentState::kIdle);
    EXPECT_EQ(status.code, -1);
    EXPECT_TRUE(status.message.empty());
    // Idle must also be the last state announced: a late Connecting or Failed from the worker
    // would bring the cancelled job back on screen.
    EXPECT_EQ(States().back(), ContentState::kIdle);
    // Once released, the worker must notice the cancel before it asks for a control channel.
    EXPECT_TRUE(script_->control_targets.empty());
}

TEST_F(ContentJobsTest, TooLargeDocumentFailsBeforeAnyConnection) {
    // One byte more than 200 * 1048576. The file is sparse, so the size costs no disk space to
    // speak of.
    controller().SendContentTo("10.0.0.3", ContentKind::kDocument,
                               files_.Sparse("huge.pdf", 209'715'201));
    ASSERT_TRUE(WaitUntilFinished());
    const ContentStatus status = controller().GetContentStatus();
    EXPECT_EQ(status.state, ContentState::kFailed);
    EXPECT_EQ(status.message, "File is larger than 200 MB");
    EXPECT_EQ(status.code, 5);
    // The size is checked before the channel is requested, so the receiver hears nothing of a file
    // that cannot be sent.
    EXPECT_TRUE(script_->control_targets.empty());
}

TEST_F(ContentJobsTest, AMissingFileOrControlChannelFailsTheJob) {
    controller().SendContentTo("10.0.0.3", ContentKind::kDocument, "/nonexistent/report.pdf");
    ASSERT_TRUE(WaitUntilFinished());
    EXPECT_EQ(controller().GetContentStatus().message, "cannot open the file");

    // The file is readable this time and no server was set, so the job gets as far as the
    // connection and fails there.
    controller().SendContentTo("10.0.0.3", ContentKind::kDocument, files_.Write("a.txt", 10));
    ASSERT_TRUE(WaitForContent([](const ContentStatus& s) {
        return s.file_name == "a.txt" && s.state == ContentState::kFailed;
    }));
    EXPECT_EQ(controller().GetContentStatus().message,
              "receiver control channel unreachable (old firmware or blocked port 48212)");
    // Only the second job asked for a channel; the missing file ended the first one earlier.
    ASSERT_EQ(script_->control_targets.size(), 1u);
    EXPECT_EQ(script_->control_targets[0].name, "Manual receiver");
    // The target carries the casting port, not the 48212 that the message names for the control
    // channel.
    EXPECT_EQ(script_->control_targets[0].port, 48210);
}

TEST_F(ContentJobsTest, PhotosToOneReceiverShareOneSession) {
    ControlServer server([&](ScriptedPeer& peer, int) { ServeContent(peer, {}, log_); });
    UseServer(server);
    script_->receivers = {Receiver("Room 3", "10.0.0.3", 48210)};
    controller().DiscoverReceivers({});

    controller().SendContent(0, ContentKind::kPhoto, "/pictures/beach.png");
    ASSERT_TRUE(WaitUntilFinished());
    ContentStatus status = controller().GetContentStatus();
    EXPECT_EQ(status.state, ContentState::kDone) << status.message;
    EXPECT_EQ(status.message, "Photo is showing on Room 3");
    EXPECT_EQ(status.percent, 100);
    EXPECT_EQ(status.code, 0);
    // Each state is announced once and in this order, with Done only after the receiver has
    // confirmed.
    EXPECT_EQ(States(),
              (std::vector<ContentState>{ContentState::kPreparing, ContentState::kConnecting,
                                         ContentState::kSending, ContentState::kDone}));

    controller().SendContent(0, ContentKind::kPhoto, "/pictures/sunset.heic");
    // Naming the file ties the wait to this job; the first one also ended in kDone.
    ASSERT_TRUE(WaitForContent([](const ContentStatus& s) {
        return s.file_name == "sunset.heic" && s.state == ContentState::kDone;
    }));
    // The second photo went through the session that the first had opened.
    EXPECT_EQ(server.Connections(), 1);
    const auto contents = log_.Contents();
    ASSERT_EQ(contents.size(), 2u);
    // Photos are sent as JPEG, so the offered name ends in .jpg while the status keeps the
    // original sunset.heic.
    EXPECT_EQ(contents[1].offer.display_name, "sunset.jpg");
    EXPECT_EQ(contents[1].offer.mime_type, "image/jpeg");
    EXPECT_EQ(contents[1].offer.extension, "jpg");
    // Content ids go on counting within a session, so the second photo gets 2.
    EXPECT_EQ(contents[1].offer.content_id, 2u);
    EXPECT_EQ(log_.DeviceIds(), (std::vector<std::string>{"windows-Test PC"}));
}

TEST_F(ContentJobsTest, AnotherHostClosesTheFirstSessionBeforeOpeningItsOwn) {
    // Written by the first server's handler and read by the second's, on threads of their own,
    // hence atomic.
    std::atomic<int> closed_first{0};
    ControlServer a([&](ScriptedPeer& peer, int) {
        ServeContent(peer, {}, log_);
        ++closed_first;
    });
    // The second loopback address gives the next job a different host, which is what forces a new
    // session.
    ControlServer b(
        [&](ScriptedPeer& peer, int) {
            // Runs as soon as b is connected. The counter reaches 1 only after a's ServeContent
            // has returned, so a 0 here would mean that both sessions were open at once. EXPECT
            // lets the handler go on and serve the transfer even then.
            EXPECT_EQ(closed_first.load(), 1);
            ServeContent(peer, {}, log_);
        },
        "127.0.0.2");
    UseServer(a);
    controller().SendContentTo("127.0.0.1", ContentKind::kPhoto, "/p/a.png");
    ASSERT_TRUE(WaitUntilFinished());
    UseServer(b);
    controller().SendContentTo("127.0.0.2", ContentKind::kDocument, files_.Write("REPORT.PDF", 10));
    ASSERT_TRUE(WaitForContent([](const ContentStatus& s) {
        return s.file_name == "REPORT.PDF" && s.state == ContentState::kDone;
    }));
    EXPECT_EQ(controller().GetContentStatus().message, "Document opened on Manual receiver");
    const auto contents = log_.Contents();
    ASSERT_EQ(contents.size(), 2u);
    EXPECT_EQ(contents[1].offer.mime_type, "application/pdf");
    EXPECT_EQ(contents[1].offer.extension, "pdf");
}

TEST_F(ContentJobsTest, ADocumentReportsProgressByWholePercent) {
    ControlServer server([&](ScriptedPeer& peer, int) { ServeContent(peer, {}, log_); });
    UseServer(server);
    controller().SendContentTo("127.0.0.1", ContentKind::kDocument,
                               files_.Write("slides.pptx", 3 * 1048576 + 524288));
    ASSERT_TRUE(WaitUntilFinished());
    EXPECT_EQ(controller().GetContentStatus().state, ContentState::kDone);
    // The file is 3.5 MiB and goes out in 1 MiB chunks, so the shares are 28.57, 57.14, 85.71 and
    // 100 percent. They are rounded down, which keeps 100 for the moment when everything has been
    // sent.
    EXPECT_EQ(SendingPercents(), (std::vector<std::int32_t>{28, 57, 85, 100}));
    const auto contents = log_.Contents();
    ASSERT_EQ(contents.size(), 1u);
    // Four chunks, of which only the half-sized last one carries flag 4.
    EXPECT_EQ(contents[0].chunk_flags, (std::vector<std::uint32_t>{0, 0, 0, 4}));
    EXPECT_EQ(contents[0].offer.mime_type,
              "application/vnd.openxmlformats-officedocument.presentationml.presentation");
}

// Checks that a receiver's own code reaches the status unchanged, and that a kind it does not
// announce is refused with code 2.
TEST_F(ContentJobsTest, TheReceiversVerdictsAndCapabilitiesBecomeCodes) {
    struct Case {
        const char* name;
        ContentReceiverBehaviour behaviour;
        ContentKind kind;
        std::int32_t code;
        std::string message;
    };
    // Both offer_code and final_code lead to the same text and differ only in the code passed on.
    // With capabilities 0x10 documents are refused and with 0x80 photos. A value of 0 refuses
    // nothing: a receiver that announces no capabilities is tried anyway.
    const std::vector<Case> cases = {
        {"declined offer",
         {.offer_code = 6},
         ContentKind::kPhoto,
         6,
         "Receiver declined the content"},
        {"no app for documents",
         {.final_code = 3},
         ContentKind::kDocument,
         3,
         "Receiver declined the content"},
        {"photos only",
         {.capabilities = 0x10},
         ContentKind::kDocument,
         2,
         "The receiver does not accept documents; update Nimbrel on it"},
        {"documents only",
         {.capabilities = 0x80},
         ContentKind::kPhoto,
         2,
         "The receiver does not accept photos; update Nimbrel on it"},
        {"nothing announced",
         {.capabilities = 0},
         ContentKind::kDocument,
         0,
         "Document opened on Manual receiver"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row gets a new server, so no row depends on the behaviour or session of the one
        // before.
        ControlServer server(
            [&](ScriptedPeer& peer, int) { ServeContent(peer, c.behaviour, log_); }, "127.0.0.3");
        UseServer(server);
        const std::string path = files_.Write(std::string(c.name) + ".txt", 100);
        controller().SendContentTo("127.0.0.3", c.kind,
                                   c.kind == ContentKind::kPhoto ? "/p/x.png" : path);
        ASSERT_TRUE(WaitUntilFinished());
        const ContentStatus status = controller().GetContentStatus();
        EXPECT_EQ(status.code, c.code);
        EXPECT_EQ(status.message, c.message);
        // A failure resets the percentage. That includes "no app for documents", where the refusal
        // is the final verdict and not an answer to the offer.
        EXPECT_EQ(status.percent, c.code == 0 ? 100 : 0);
        controller().CancelContent();  // closes the session before the server goes
    }
}

TEST_F(ContentJobsTest, AStopBetweenJobsMakesTheNextJobOpenANewSession) {
    // The receiver serves one transfer and then sends STOP, while the controller still holds the
    // session for a next job.
    ControlServer server(
        [&](ScriptedPeer& peer, int) { ServeContent(peer, {.stop_after_transfers = 1}, log_); });
    UseServer(server);
    controller().SendContentTo("127.0.0.1", ContentKind::kPhoto, "/p/a.png");
    ASSERT_TRUE(WaitUntilFinished());
    EXPECT_EQ(controller().GetContentStatus().state, ContentState::kDone);
    // Without this pause the next job could still find the old session open and try to use it.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // the STOP follows the verdict
    controller().SendContentTo("127.0.0.1", ContentKind::kPhoto, "/p/b.png");
    ASSERT_TRUE(WaitForContent([](const ContentStatus& s) {
        return s.file_name == "b.png" && s.state == ContentState::kDone;
    }));
    // Two connections show that the stopped session was replaced, and the second photo arrived
    // without the person having to send it again.
    EXPECT_EQ(server.Connections(), 2);
}

TEST_F(ContentJobsTest, CancelDuringSendingStaysIdle) {
    // With confirm off the receiver never gives a verdict, so the job stays unfinished after its
    // last chunk.
    ControlServer server(
        [&](ScriptedPeer& peer, int) { ServeContent(peer, {.confirm = false}, log_); });
    UseServer(server);
    controller().SendContentTo("127.0.0.1", ContentKind::kDocument,
                               files_.Write("big.pdf", 2 * 1048576));
    // Everything has been sent, but the state is not Done yet. The cancel therefore meets a worker
    // waiting for a verdict that will not come, and has to end that wait.
    ASSERT_TRUE(WaitForContent([](const ContentStatus& s) { return s.percent == 100; }));
    controller().CancelContent();
    EXPECT_EQ(controller().GetContentStatus().state, ContentState::kIdle);
    EXPECT_EQ(States().back(), ContentState::kIdle);
    // A new job starts again at Preparing. Its worker may already have moved
    // on, so look at the first state it announced, not the current one.
    const std::size_t seen = ContentHistory().size();
    controller().SendContentTo("127.0.0.1", ContentKind::kPhoto, "/p/a.png");
    const std::vector<ContentStatus> history = ContentHistory();
    ASSERT_GT(history.size(), seen);
    // The history held seen entries before the job, so this index is the first one it announced.
    EXPECT_EQ(history[seen].state, ContentState::kPreparing);
    // Ends the new job before its server goes out of scope; this receiver would never confirm it.
    controller().CancelContent();
}

TEST_F(ContentJobsTest, AnEmptyDocumentFailsWithoutAnOffer) {
    ControlServer server([&](ScriptedPeer& peer, int) { ServeContent(peer, {}, log_); });
    UseServer(server);
    // The server is reachable and would accept the file, so the failure can only come from its
    // size of 0.
    controller().SendContentTo("127.0.0.1", ContentKind::kDocument, files_.Write("notes", 0));
    ASSERT_TRUE(WaitUntilFinished());
    EXPECT_EQ(controller().GetContentStatus().message, "file is empty");
    EXPECT_TRUE(log_.Contents().empty());
}

}  // namespace
}  // namespace nimbrel::test
