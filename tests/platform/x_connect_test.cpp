// Connecting to an X server that turns clients away now and then.
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "platform/linux/xcb_connection.h"
#include "platform/linux/xtest_reverse_input.h"
#include "x_dropping_proxy.h"
#include "xvfb_server.h"

namespace nimbrel {
namespace {

using testing::XDroppingProxy;
using testing::XvfbServer;

// Connects once through the proxy's display; the error's text, empty on success.
using Connector = std::function<std::string(const std::string& display)>;

// Turns the outcome into text, so that success and failure can both be compared with the error
// column of the case table.
std::string ErrorOf(const std::function<void()>& connect) {
    try {
        connect();
        return {};
    } catch (const std::exception& error) {
        return error.what();
    }
}

// XcbConnection takes no display name, so the proxy's goes in through the environment. The
// connection closes again as soon as the inner function returns.
const Connector kXcb = [](const std::string& display) {
    setenv("DISPLAY", display.c_str(), 1);
    return ErrorOf([] { const XcbConnection connection; });
};
// XTestReverseInput takes the display name as an argument, so DISPLAY stays as it is.
const Connector kXlib = [](const std::string& display) {
    return ErrorOf([&] { const XTestReverseInput input(0, 0, 100, 100, display); });
};

TEST(XConnect, ClientsTurnedAwayTryAgainAndGiveUpOnlyOnAServerThatNeverAnswers) {
    XvfbServer server(320, 240);
    if (!server.running()) {
        GTEST_SKIP() << "Xvfb could not be started";
    }
    struct Case {
        const char* name;
        Connector connect;
        int drop_first;
        const char* error;
    };
    // 1000 is meant to outlast the clients' attempts, so they have to give up.
    const Case cases[] = {
        {"XCB, first two turned away", kXcb, 2, ""},
        {"Xlib, first two turned away", kXlib, 2, ""},
        {"XCB, all turned away", kXcb, 1000, "xcb_connect failed, error=1"},
        {"Xlib, all turned away", kXlib, 1000, "XOpenDisplay failed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new proxy for each case, so its count of turned-away clients starts at zero.
        const XDroppingProxy proxy(server.display(), {c.drop_first, {}});
        ASSERT_FALSE(proxy.display().empty()) << "no free display number for the proxy";
        EXPECT_EQ(c.connect(proxy.display()), c.error);
        // Success requires that both refusals took place; a failure requires at least two, which
        // proves a retry.
        EXPECT_GE(proxy.dropped(), c.error[0] == '\0' ? c.drop_first : 2);
    }
    // The XCB cases left DISPLAY naming a proxy that no longer exists.
    setenv("DISPLAY", server.display().c_str(), 1);
}

}  // namespace
}  // namespace nimbrel
