// The TLS client against an independent peer: the openssl command-line server,
// with a certificate made by the openssl command line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "net/base64url.h"
#include "net/tls_transport.h"
#include "test_certificate.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

// Each test gets a fresh self-signed certificate and key in dir_. StartServer and
// FingerprintFromOpenssl both read the certificate, so SetUp must have run first. server_ is
// declared last and so destroyed first, which ends the child before dir_ goes.
class OpensslPeerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and gtest then does not run the test body.
        if (std::system("command -v openssl >/dev/null 2>&1") != 0) {
            GTEST_SKIP() << "the openssl command is not installed";
        }
        certificate_ = (dir_.Path() / "cert.pem").string();
        key_ = (dir_.Path() / "key.pem").string();
        // -nodes leaves the key unencrypted, so s_server can load it without asking for a
        // passphrase.
        RunAndCapture({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                       "-subj", "/CN=independent peer", "-keyout", key_, "-out", certificate_});
    }

    // Starts openssl s_server on a free loopback port; returns the port.
    std::uint16_t StartServer(const std::vector<std::string>& extra_arguments) {
        // Port 0 lets the kernel choose, so the real number has to be read from the ACCEPT line;
        // -naccept 1 ends the server after one connection.
        std::vector<std::string> argv = {"openssl",  "s_server",   "-accept", "127.0.0.1:0",
                                         "-cert",    certificate_, "-key",    key_,
                                         "-naccept", "1"};
        argv.insert(argv.end(), extra_arguments.begin(), extra_arguments.end());
        // emplace destroys an earlier server before it starts the new one.
        server_.emplace(argv);
        const std::optional<std::string> line = server_->WaitForLine("ACCEPT", 10s);
        if (!line) {
            throw std::runtime_error("openssl s_server did not start");
        }
        // The port follows the last colon: a line ending in ":40123" gives 40123.
        return static_cast<std::uint16_t>(std::stoi(line->substr(line->rfind(':') + 1)));
    }

    // The fingerprint in our form, from what `openssl x509 -fingerprint -sha256`
    // prints for the same certificate ("sha256 Fingerprint=AB:CD:...").
    std::string FingerprintFromOpenssl() {
        const std::string output = RunAndCapture(
            {"openssl", "x509", "-in", certificate_, "-noout", "-fingerprint", "-sha256"});
        const std::size_t equals = output.find('=');
        if (equals == std::string::npos) {
            throw std::runtime_error("unexpected openssl output: " + output);
        }
        // 32 hex pairs and 31 colons make 95 characters, which leaves out the newline. The loop
        // starts at 0, 3 and so on up to 93, so "AB:CD" gives 0xAB and 0xCD.
        const std::string hex = output.substr(equals + 1, 32 * 3 - 1);
        std::vector<std::uint8_t> digest;
        for (std::size_t i = 0; i + 1 < hex.size(); i += 3) {
            digest.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        }
        return Base64UrlEncode(digest);
    }

    TempDir dir_;
    std::string certificate_;
    std::string key_;
    std::optional<ChildProcess> server_;
};

TEST_F(OpensslPeerTest, PeerFingerprintIsTheCertificatesSha256) {
    const std::string expected = FingerprintFromOpenssl();
    ASSERT_EQ(expected.size(), 43u);
    for (const char* protocol : {"-tls1_3", "-tls1_2"}) {
        const std::uint16_t port = StartServer({protocol});
        auto transport = OpenTlsTransport("127.0.0.1", port, expected, 5000);
        EXPECT_EQ(transport->PeerFingerprint(), expected) << protocol;

        // s_server prints what it receives.
        const std::string message = "hello from the sender\n";
        // The newline in message matters: WaitForLine returns only complete lines, and drops the
        // connection details s_server prints before this one.
        transport->Send(
            std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
        EXPECT_TRUE(server_->WaitForLine("hello from the sender", 10s)) << protocol;
        transport->Close();
        server_.reset();
    }
}

TEST_F(OpensslPeerTest, ClientCertificateRequestIsRefused) {
    for (const char* protocol : {"-tls1_3", "-tls1_2"}) {
        // -Verify makes s_server demand a client certificate. In TLS 1.3 a client can finish its
        // handshake before the server has judged its reply, so the refusal has to come from the
        // client for both versions to fail alike.
        const std::uint16_t port = StartServer({protocol, "-Verify", "1"});
        try {
            OpenTlsTransport("127.0.0.1", port, {}, 5000);
            ADD_FAILURE() << "handshake succeeded with " << protocol;
        } catch (const TlsHandshakeError& error) {
            EXPECT_STREQ(error.what(), "receiver requested a client certificate") << protocol;
        }
        server_.reset();
    }
}

}  // namespace
}  // namespace nimbrel::test
