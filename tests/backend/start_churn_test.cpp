// Casts started and stopped back to back on a display that, like some X servers, turns
// away a client connecting just after another one left.
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

#include "backend/session_fixture.h"
#include "platform/x_dropping_proxy.h"

namespace nimbrel::testing {
namespace {

using namespace std::chrono_literals;

constexpr int kStarts = 200;

class StartChurnTest : public SessionTest {
  protected:
    void SetUp() override {
        const bool had_xauthority = std::getenv("XAUTHORITY") != nullptr;
        SessionTest::SetUp();
        // The connections go through libXau's lookup of the default authority file, as
        // they do on a desktop without XAUTHORITY.
        if (!had_xauthority) {
            unsetenv("XAUTHORITY");
        }
    }
};

TEST_F(StartChurnTest, EveryStartCastsWithFastCaptureAndTouchControl) {
    const XDroppingProxy proxy(xvfb_.display(), {.drop_first = 0, .after_close_ms = 25ms});
    ASSERT_FALSE(proxy.display().empty()) << "no free display number for the proxy";
    setenv("DISPLAY", proxy.display().c_str(), 1);
    ReceiverProcess& receiver = StartReceiver(30);

    for (int start = 0; start < kStarts; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        auto session = backend_->CreateSession(TargetOf(receiver, true), 0,
                                               CastOptions(false, true), ended_.Callback());
        ASSERT_EQ(ErrorOf([&] { session->Start(); }), "(no error)");
        EXPECT_EQ(session->Description(), "TLS, certificate advertised, fast capture")
            << "the start fell back to the compatible capture";
        session->Stop();
    }
    setenv("DISPLAY", xvfb_.display().c_str(), 1);
    EXPECT_GT(proxy.dropped(), 0) << "no client was turned away: the loop proved nothing";
    EXPECT_EQ(ended_.Reasons(), std::vector<std::string>{});
}

}  // namespace
}  // namespace nimbrel::testing
