// `quillora-cast discover` against a real receiver. Discovery also broadcasts,
// so it runs inside a network namespace of the test's own where the broadcast
// stays on that namespace's loopback.
#include <gtest/gtest.h>

#include <cstdlib>

#include "e2e_fixture.h"

namespace nimbrel::e2e {
namespace {

TEST_F(EndToEndTest, DiscoverListsTheReceiverItAsked) {
    if (std::system("unshare --net true >/dev/null 2>&1") != 0) {
        GTEST_SKIP() << "cannot create a network namespace here";
    }
    const std::string state = work_dir() + "/discover-state";
    const std::string events = work_dir() + "/discover-events.jsonl";
    std::string fingerprint = ShellOutput(std::string(QUILLORA_RECEIVER_BINARY) +
                                          " --print-fingerprint --state-dir " + state);
    ASSERT_FALSE(fingerprint.empty());
    fingerprint.pop_back();  // its line end

    const std::string script =
        "ip link set lo up && ip route add broadcast 255.255.255.255 dev lo table local && "
        "{ " QUILLORA_RECEIVER_BINARY
        " --bind 127.0.11.9 --name \"Room 9\" --no-status --state-dir " +
        state + " --events " + events +
        " & pid=$!; }; "
        "for i in $(seq 300); do [ -s " +
        events +
        " ] && break; sleep 0.1; done; " QUILLORA_CAST_BINARY
        " discover 127.0.11.9 2>&1; echo exit=$?; kill $pid; wait $pid";
    const std::string output = ShellOutput("unshare --net sh -c '" + script + "'");
    EXPECT_NE(output.find("Room 9\t127.0.11.9\t48210\t48211\t" + fingerprint + "\n"),
              std::string::npos)
        << output;
    EXPECT_NE(output.find("status Ready: Receiver found; ready to cast"), std::string::npos)
        << output;
    EXPECT_NE(output.find("exit=0"), std::string::npos) << output;
}

}  // namespace
}  // namespace nimbrel::e2e
