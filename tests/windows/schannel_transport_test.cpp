// The Schannel transport against `openssl s_server` on the Linux side
// (tls_servers.sh: a self-signed receiver and one that asks for a client
// certificate) and against listeners of the test's own that never answer or
// close during the handshake.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "error_of.h"
#include "platform/windows/schannel_transport.h"
#include "platform/windows/win_connect_tcp.h"
#include "platform/windows/winsock.h"

namespace nimbrel {
namespace {

const char* const kHost = "127.0.15.1";
constexpr std::uint16_t kReversingPort = 48411;
constexpr std::uint16_t kClientCertificatePort = 48412;
constexpr std::int32_t kTimeoutMs = 5000;

// Written by tls_servers.sh into the test's working folder.
std::string ServerFingerprint() {
    std::ifstream file("tls/fingerprint");
    std::string fingerprint;
    std::getline(file, fingerprint);
    return fingerprint;
}

bool RunningUnderWine() {
    const HMODULE ntdll = GetModuleHandleA("ntdll.dll");
    return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Reads until a line feed arrives.
std::string ReadLine(StreamTransport& transport) {
    std::string line;
    std::array<std::uint8_t, 256> buffer{};
    while (line.find('\n') == std::string::npos) {
        const std::int32_t count = transport.Receive(buffer);
        if (count <= 0) {
            break;
        }
        line.append(buffer.begin(), buffer.begin() + count);
    }
    return line;
}

// A loopback listener that accepts one connection and does `with_peer` on it.
class OneShotListener {
  public:
    explicit OneShotListener(std::function<void(SOCKET)> with_peer)
        : socket_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof(address);
        if (::bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            ::listen(socket_.Get(), 1) != 0 ||
            ::getsockname(socket_.Get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("listen failed");
        }
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this, with_peer] {
            UniqueSocket peer(::accept(socket_.Get(), nullptr, nullptr));
            if (peer.IsValid()) {
                with_peer(peer.Get());
            }
        });
    }
    ~OneShotListener() { thread_.join(); }

    std::uint16_t port() const { return port_; }

  private:
    WinsockReference winsock_;
    UniqueSocket socket_;
    std::uint16_t port_ = 0;
    std::thread thread_;
};

TEST(SchannelTransport, PinnedReceiverCarriesBytesBothWays) {
    const std::string pin = ServerFingerprint();
    ASSERT_EQ(pin.size(), 43u) << "tls_servers.sh did not run";
    std::unique_ptr<StreamTransport> transport =
        OpenSchannelTransport(kHost, kReversingPort, pin, kTimeoutMs);
    EXPECT_TRUE(transport->IsSecure());
    EXPECT_EQ(transport->PeerFingerprint(), pin);
    const std::string hello = "hello receiver\n";
    transport->Send(std::vector<std::uint8_t>(hello.begin(), hello.end()));
    EXPECT_EQ(ReadLine(*transport), "reviecer olleh\n");
    transport->Close();
}

TEST(SchannelTransport, LearnsAndChecksTheCertificate) {
    const std::string pin = ServerFingerprint();
    // Unpinned, any certificate is taken and its fingerprint learnt.
    EXPECT_EQ(ProbeFingerprint(kHost, kReversingPort, kTimeoutMs).value_or(""), pin);
    // A pin of another certificate names both, expected first.
    const std::string other(43, 'A');
    try {
        OpenSchannelTransport(kHost, kReversingPort, other, kTimeoutMs);
        FAIL() << "a foreign certificate was accepted";
    } catch (const FingerprintMismatchError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "certificate fingerprint mismatch: expected " + other + " got " + pin);
    }
    // Nothing listening: no fingerprint, no exception.
    EXPECT_FALSE(ProbeFingerprint(kHost, 48419, kTimeoutMs).has_value());
}

TEST(SchannelTransport, HandshakeFailuresNameTheirCause) {
    // Windows reports the request as incomplete credentials; Wine 8's
    // Schannel (on GnuTLS) fails the handshake with an internal error instead.
    const std::string asked =
        ErrorOf([] { OpenSchannelTransport(kHost, kClientCertificatePort, "", kTimeoutMs); });
    if (RunningUnderWine()) {
        EXPECT_EQ(asked, "InitializeSecurityContext failed, SEC status=0x80090304");
    } else {
        EXPECT_EQ(asked, "receiver requested a client certificate");
    }

    const WinsockReference winsock;
    {
        // Takes the hello and never answers.
        OneShotListener silent([](SOCKET peer) {
            std::array<char, 4096> hello{};
            ::recv(peer, hello.data(), static_cast<int>(hello.size()), 0);
            ::recv(peer, hello.data(), static_cast<int>(hello.size()), 0);  // until closed
        });
        EXPECT_EQ(ErrorOf([&] { OpenSchannelTransport("127.0.0.1", silent.port(), "", 300); }),
                  "TLS handshake timed out");
    }
    {
        // Takes the hello, then closes in good order.
        OneShotListener closing([](SOCKET peer) {
            std::array<char, 4096> hello{};
            ::recv(peer, hello.data(), static_cast<int>(hello.size()), 0);
            ::shutdown(peer, SD_SEND);
        });
        EXPECT_EQ(ErrorOf([&] { OpenSchannelTransport("127.0.0.1", closing.port(), "", 5000); }),
                  "receiver closed during TLS handshake");
    }
}

}  // namespace
}  // namespace nimbrel
