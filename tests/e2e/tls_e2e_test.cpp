// Trust on first use over the real TLS link: the first cast pins the
// receiver's certificate, the second finds it pinned, and a different
// certificate on the same host is refused before anything is sent.
#include <gtest/gtest.h>

#include "e2e_fixture.h"

namespace nimbrel::e2e {
namespace {

using namespace std::chrono_literals;

TEST_F(EndToEndTest, FirstCastPinsTheCertificateAndAnImpostorIsRefused) {
    const std::string host = "127.0.11.2";
    {
        auto receiver = StartReceiver(host);
        for (const char* security : {"certificate first use", "certificate pinned"}) {
            std::string output;
            EXPECT_EQ(RunCast({"cast", host, "--duration", "0.5", "--no-audio"}, &output), 0);
            EXPECT_NE(output.find(std::string("status Casting: Casting to Manual receiver (TLS, ") +
                                  security),
                      std::string::npos)
                << output;
        }
    }
    // Same address, new identity.
    auto impostor = StartReceiver(host);
    std::string output;
    EXPECT_EQ(RunCast({"cast", host, "--duration", "0.5", "--no-audio"}, &output), 1);
    EXPECT_NE(
        output.find("status Error: Unable to start casting: certificate fingerprint mismatch"),
        std::string::npos)
        << output;
    EXPECT_EQ(output.find("status Casting"), std::string::npos) << output;
    // Nothing went to the impostor in plaintext, and no session began.
    for (const std::string& line : impostor->EventsNamed("connection")) {
        EXPECT_EQ(line.find("\"listener\":\"cast\""), std::string::npos) << line;
    }
    EXPECT_TRUE(impostor->EventsNamed("hello").empty());
}

}  // namespace
}  // namespace nimbrel::e2e
