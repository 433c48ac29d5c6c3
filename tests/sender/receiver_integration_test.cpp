// Content jobs and the screen view against quillora-receiver over its real
// TLS control channel; the receiver checks every frame it gets and reports
// broken rules as "violation" events.
#include <gtest/gtest.h>

#include <future>

#include "controller_fixture.h"
#include "receiver_process.h"

namespace nimbrel::test {
namespace {

using protocol::ContentKind;

class ReceiverIntegrationTest : public ControllerFixture {
  protected:
    void Use(const ReceiverProcess& receiver) {
        ASSERT_TRUE(receiver.Ready()) << "quillora-receiver did not start";
        std::lock_guard lock(script_->mutex);
        script_->control_address = receiver.Address();
        script_->control_port = 48212;
    }
    bool WaitForFile(const std::string& file_name, ContentState state) {
        return WaitForContent([&](const ContentStatus& status) {
            return status.file_name == file_name && status.state == state;
        });
    }
};

TEST_F(ReceiverIntegrationTest, PhotosShareOneSessionAndLandInTheInbox) {
    ReceiverProcess receiver("127.0.0.41", {});
    Use(receiver);
    controller().SendContentTo("127.0.0.41", ContentKind::kPhoto, "/pictures/beach.png");
    ASSERT_TRUE(WaitForFile("beach.png", ContentState::kDone))
        << controller().GetContentStatus().message;
    controller().SendContentTo("127.0.0.41", ContentKind::kPhoto, "/pictures/dusk.png");
    ASSERT_TRUE(WaitForFile("dusk.png", ContentState::kDone))
        << controller().GetContentStatus().message;
    EXPECT_EQ(controller().GetContentStatus().message, "Photo is showing on Manual receiver");
    controller().CancelContent();
    EXPECT_EQ(receiver.CountEvents("\"event\":\"connection\""), 1);
    EXPECT_EQ(receiver.InboxFiles().size(), 2u);
    EXPECT_EQ(receiver.CountEvents("violation"), 0);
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
        {{"--capabilities", "0x800"}, 2,
         "The receiver does not accept photos; update Nimbrel on it"},
    };
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        const std::string address = "127.0.0." + std::to_string(42 + index++);
        ReceiverProcess receiver(address, c.arguments);
        Use(receiver);
        controller().SendContentTo(address, ContentKind::kPhoto, "/p/x.png");
        ASSERT_TRUE(WaitForContent([](const ContentStatus& status) {
            return status.state == ContentState::kFailed || status.state == ContentState::kDone;
        }));
        EXPECT_EQ(controller().GetContentStatus().code, c.code);
        EXPECT_EQ(controller().GetContentStatus().message, c.message);
        controller().CancelContent();
        EXPECT_EQ(receiver.CountEvents("violation"), 0);
    }
}

TEST_F(ReceiverIntegrationTest, ScreenViewShowsTheReceiversPictureUntilStopped) {
    ReceiverProcess receiver("127.0.0.46", {});
    Use(receiver);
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
        if (frames++ == 0 && key) {
            key_frame.set_value();
        }
    };
    callbacks.on_closed = [&](const std::string& reason) { closed.set_value(reason); };
    auto session = controller().OpenScreenViewSession("127.0.0.46", std::move(callbacks));
    auto config_future = config.get_future();
    ASSERT_EQ(config_future.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_GT(config_future.get().width, 0);
    ASSERT_EQ(key_frame.get_future().wait_for(std::chrono::seconds(20)),
              std::future_status::ready);
    session->Stop();
    EXPECT_EQ(closed.get_future().get(), "closed");
    EXPECT_EQ(receiver.CountEvents("violation"), 0);
    ASSERT_EQ(script_->control_targets.size(), 1u);
    EXPECT_EQ(script_->control_targets[0].port, 48210);
}

TEST_F(ReceiverIntegrationTest, ScreenViewReportsTheReceiversStopAndItsRefusal) {
    {
        ReceiverProcess receiver("127.0.0.47", {"--stop-after", "0.5"});
        Use(receiver);
        std::promise<std::string> closed;
        ScreenViewCallbacks callbacks;
        callbacks.on_closed = [&](const std::string& reason) { closed.set_value(reason); };
        auto session = controller().OpenScreenViewSession("127.0.0.47", std::move(callbacks));
        auto reason = closed.get_future();
        ASSERT_EQ(reason.wait_for(std::chrono::seconds(20)), std::future_status::ready);
        EXPECT_EQ(reason.get(), "receiver ended the session");
        session->Stop();
    }
    ReceiverProcess content_only("127.0.0.48", {"--capabilities", "0x90"});
    Use(content_only);
    try {
        controller().OpenScreenViewSession("127.0.0.48", {});
        FAIL() << "opened";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(),
                     "receiver does not support screen view (update Quillora on the receiver)");
    }
}

}  // namespace
}  // namespace nimbrel::test
