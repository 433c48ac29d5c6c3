// What the backend answers besides casts: displays, identity, the control channel and
// photo paths.
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <stdexcept>

#include <gtest/gtest.h>

#include "backend/session_fixture.h"
#include "platform/linux/device_name.h"
#include "platform/x_test_screen.h"

namespace nimbrel::testing {
namespace {

using BackendTest = SessionTest;

TEST_F(BackendTest, ListDisplaysGivesTheMonitorsInEnumerationOrder) {
    XTestScreen screen;
    ASSERT_TRUE(screen.AddMonitor("LEFT-1", {0, 0, 320, 240}));
    ASSERT_TRUE(screen.AddMonitor("RIGHT-2", {320, 100, 320, 240}));
    // The index is the position in the list. The two monitors added here come first, and the entry
    // with the full screen size takes index 2. The offset of "RIGHT-2" does not show in the
    // result.
    const std::vector<DisplayInfo> expected = {
        {0, "LEFT-1", 320, 240},
        {1, "RIGHT-2", 320, 240},
        {2, "screen", kScreenWidth, kScreenHeight},
    };
    EXPECT_EQ(backend_->ListDisplays(), expected);
}

TEST_F(BackendTest, ControlChannelIsTlsOnly) {
    ReceiverProcess& tls = StartReceiver(30, {"--control-port", "48212"});
    const std::unique_ptr<StreamTransport> transport =
        backend_->OpenControlTransport(TargetOf(tls, false));
    ASSERT_TRUE(transport);
    // The transport has to report the receiver's own fingerprint, and the event below confirms
    // from the other side that the control listener took the connection.
    EXPECT_TRUE(transport->IsSecure());
    EXPECT_EQ(transport->PeerFingerprint(), tls.fingerprint());
    EXPECT_TRUE(tls.WaitForEvent("connection", "\"listener\":\"control\""));
    transport->Close();

    // A receiver without TLS must be refused with this exact message; there is no fallback to a
    // plain connection.
    ReceiverProcess& plain = StartReceiver(31, {"--no-tls"});
    EXPECT_EQ(ErrorOf([&] { backend_->OpenControlTransport(TargetOf(plain, false)); }),
              "receiver control channel unreachable (old firmware or blocked port 48212)");
}

TEST_F(BackendTest, DiscoverAsksTheExtraHostsToo) {
    ReceiverProcess& receiver = StartReceiver(40, {"--name", "Meeting room"});
    // The receiver's address is passed as an extra host to ask. The list must hold exactly one
    // entry, so a receiver that answers more than once may not appear twice.
    const std::vector<LinkTarget> found = backend_->Discover({receiver.address()});
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Meeting room");
    EXPECT_EQ(found[0].host, receiver.address());
    EXPECT_EQ(found[0].port, receiver::testing::kTestCastPort);
    EXPECT_EQ(found[0].fingerprint, receiver.fingerprint());
}

TEST_F(BackendTest, PhotoPathMustBeUtf8) {
    // The byte 0xff never occurs in UTF-8. The message shows that the path is refused for its
    // encoding, not because the file cannot be opened.
    EXPECT_EQ(ErrorOf([&] { backend_->PreparePhoto("/tmp/holiday-\xff.jpg"); }),
              "path is not valid UTF-8");
}

TEST(DeviceName, IsTheFirstLabelOfTheHostNameCutTo15Bytes) {
    struct Case {
        const char* host_name;
        const char* expected;
    };
    // The limit counts bytes, not characters, and never splits a character: 14 letters and a
    // two-byte é make 16 bytes, so the é is dropped whole. An empty first label or invalid UTF-8
    // gives the fallback "Linux PC".
    const Case cases[] = {
        {"studio", "studio"},
        {"studio.example.org", "studio"},
        {"meeting-room-projector-pc", "meeting-room-pr"},
        {"abcdefghijklmn\xc3\xa9.lan", "abcdefghijklmn"},  // é would straddle byte 15
        {"caf\xc3\xa9", "caf\xc3\xa9"},
        {"", "Linux PC"},
        {".hidden", "Linux PC"},
        {"bad\xff", "Linux PC"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DeviceNameFromHostName(c.host_name), c.expected) << c.host_name;
    }
}

TEST(DeviceName, BackendIdentityFollowsTheHostName) {
    // The store path does not exist, and the backend must still be created and know its name.
    const auto backend = CreateLinuxSenderBackend({.store_path = "/nonexistent/known_receivers.tsv",
                                                   .store = nullptr,
                                                   .discovery_destinations = std::nullopt});
    EXPECT_EQ(backend->DeviceName(), LocalDeviceName());
    // The id starts with "windows-" on Linux as well, and the test holds the backend to that
    // prefix.
    EXPECT_EQ(backend->DeviceId(), "windows-" + backend->DeviceName());
}

// Runs LocalDeviceName in a child with its own host name (a UTS namespace); empty when
// the system does not let us make one.
std::string DeviceNameUnderHostName(const std::string& host_name) {
    int fds[2];
    if (pipe(fds) != 0) {
        return {};
    }
    // The new namespace belongs to the child alone, so the host name of the test process and the
    // machine stays as it is.
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        if (unshare(CLONE_NEWUTS) != 0 || sethostname(host_name.data(), host_name.size()) != 0) {
            // _exit skips exit handlers and the flushing of stdio buffers, which the child has
            // inherited as copies from the test program.
            _exit(1);
        }
        const std::string name = LocalDeviceName();
        // A name of at most 15 bytes fits into the pipe at once, so the child can finish before
        // the parent starts to read.
        const ssize_t written = write(fds[1], name.data(), name.size());
        _exit(written == static_cast<ssize_t>(name.size()) ? 0 : 1);
    }
    // The parent must close its own write end. While it stays open, the read loop would never see
    // the end of the data and would hang.
    close(fds[1]);
    std::string output;
    std::array<char, 64> buffer{};
    for (ssize_t got = 0; (got = read(fds[0], buffer.data(), buffer.size())) > 0;) {
        output.append(buffer.data(), static_cast<std::size_t>(got));
    }
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    // Output counts only if the child ended normally with status 0. As the fallback name is not
    // empty, an empty result can only mean failure.
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? output : std::string();
}

TEST(DeviceName, ReadsTheSystemHostName) {
    // The first run also finds out whether the system allows a new host name at all; without that
    // right the test is skipped, not failed.
    const std::string probe = DeviceNameUnderHostName("probe");
    if (probe.empty()) {
        GTEST_SKIP() << "cannot set a host name in a new UTS namespace (needs root)";
    }
    EXPECT_EQ(probe, "probe");
    EXPECT_EQ(DeviceNameUnderHostName("lab-pc.corp.example"), "lab-pc");
    // An empty host name is set for real here, so the fallback is tested through the system call
    // and not just by passing a string.
    EXPECT_EQ(DeviceNameUnderHostName(""), "Linux PC");
}

}  // namespace
}  // namespace nimbrel::testing
