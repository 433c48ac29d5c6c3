// `quillora-cast view`: the receiver's own screen arrives and decodes, and
// keys and text typed on standard input reach the receiver.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace nimbrel::e2e {
namespace {

TEST_F(EndToEndTest, ViewShowsTheReceiverAndOperatesIt) {
    // Without a display of its own the receiver streams a 640x360 test pattern.
    auto receiver = StartReceiver("127.0.11.8");
    CastProcess view({"view", "127.0.11.8"});
    ASSERT_TRUE(view.WaitForLine("view config 640x360 rotation 0", kLongWait)) << view.Output();
    ASSERT_TRUE(view.WaitForLine("view picture 640x360, ", kLongWait)) << view.Output();

    view.WriteLine("key ok");
    view.WriteLine("text hi");
    view.WriteLine("tap 32768 32768");
    EXPECT_TRUE(
        receiver->WaitForEvent("view_key", "\"group\":1,\"code\":5,\"pressed\":false", kLongWait));
    EXPECT_TRUE(receiver->WaitForEvent("view_text", "\"text\":\"i\"", kLongWait));
    EXPECT_TRUE(receiver->WaitForEvent("view_pointer", "\"action\":3", kLongWait));
    EXPECT_EQ(receiver->EventsNamed("view_text").size(), 2u);  // one character each

    view.WriteLine("quit");
    EXPECT_EQ(view.Wait(kLongWait), 0) << view.Output();
    EXPECT_TRUE(view.WaitForLine("view closed: closed", std::chrono::milliseconds(0)));
    EXPECT_TRUE(receiver->EventsNamed("violation").empty());
}

}  // namespace
}  // namespace nimbrel::e2e
