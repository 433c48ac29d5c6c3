// Behaviour every StreamTransport shares, run over both the plain and the TLS
// transport on loopback.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "transport_pair.h"

namespace nimbrel::test {
namespace {

using namespace std::chrono_literals;

std::vector<std::uint8_t> Bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

// Reads exactly size bytes (or fewer if the stream ends).
std::vector<std::uint8_t> ReceiveExactly(StreamTransport& transport, std::size_t size) {
    std::vector<std::uint8_t> data(size);
    std::size_t filled = 0;
    while (filled < size) {
        const std::int32_t count = transport.Receive(std::span(data).subspan(filled));
        if (count <= 0) {
            break;
        }
        filled += static_cast<std::size_t>(count);
    }
    data.resize(filled);
    return data;
}

std::uint8_t PatternByte(std::size_t index, std::uint8_t seed) {
    return static_cast<std::uint8_t>((index * 31 + seed) % 251);
}

class StreamTransportTest : public ::testing::TestWithParam<TransportKind> {
  protected:
    void SetUp() override { pair_ = MakeTransportPair(GetParam()); }

    TransportPair pair_;
};

TEST_P(StreamTransportTest, CarriesBytesBothWaysAndReportsSecurity) {
    pair_.client->Send({});  // sends nothing and succeeds
    pair_.client->Send(Bytes("hello receiver"));
    EXPECT_EQ(ReceiveExactly(*pair_.server, 14), Bytes("hello receiver"));
    pair_.server->Send(Bytes("hello sender"));
    EXPECT_EQ(ReceiveExactly(*pair_.client, 12), Bytes("hello sender"));

    const bool secure = GetParam() == TransportKind::kTls;
    EXPECT_EQ(pair_.client->IsSecure(), secure);
    EXPECT_EQ(pair_.client->PeerFingerprint().size(), secure ? 43u : 0u);
}

TEST_P(StreamTransportTest, ReceiveTimeOutReturnsMinusOneAndStaysUsable) {
    pair_.client->SetReceiveTimeout(200);
    std::uint8_t buffer[16] = {};
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(pair_.client->Receive(buffer), -1);
    EXPECT_GE(std::chrono::steady_clock::now() - started, 150ms);

    pair_.server->Send(Bytes("late"));
    EXPECT_EQ(ReceiveExactly(*pair_.client, 4), Bytes("late"));
}

TEST_P(StreamTransportTest, ReceiveReturnsZeroAfterPeerClosed) {
    pair_.server->Send(Bytes("last words"));
    pair_.server->Close();
    EXPECT_EQ(ReceiveExactly(*pair_.client, 10), Bytes("last words"));
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(pair_.client->Receive(buffer), 0);
    EXPECT_EQ(pair_.client->Receive(buffer), 0);
}

TEST_P(StreamTransportTest, OperationsAfterCloseThrowAndCloseRepeats) {
    pair_.client->Close();
    pair_.client->Close();
    std::uint8_t buffer[4] = {};
    try {
        pair_.client->Send(Bytes("x"));
        FAIL() << "Send after Close succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "socket closed");
    }
    try {
        pair_.client->Receive(buffer);
        FAIL() << "Receive after Close succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "socket closed");
    }
    try {
        pair_.client->SetReceiveTimeout(100);
        FAIL() << "SetReceiveTimeout after Close succeeded";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "SO_RCVTIMEO failed, error=9");
    }
}

// Writing into a connection the peer has dropped must fail with an error, not
// end the process with SIGPIPE.
TEST_P(StreamTransportTest, SendToAPeerThatWentAwayThrows) {
    pair_.server.reset();
    const std::vector<std::uint8_t> chunk(64u << 10, 0x11);
    EXPECT_THROW(
        {
            for (int attempt = 0; attempt < 1000; ++attempt) {
                pair_.client->Send(chunk);  // the first may still fit into buffers
                std::this_thread::sleep_for(1ms);
            }
        },
        std::runtime_error);
}

// The link stops its reading and sending threads by closing the transport from
// a third thread; both blocked calls must end with an error, promptly.
TEST_P(StreamTransportTest, CloseFromThirdThreadEndsBlockedSendAndReceive) {
    StreamTransport& client = *pair_.client;
    auto receiving = std::async(std::launch::async, [&] {
        std::uint8_t buffer[64] = {};
        client.Receive(buffer);  // the server never sends
    });
    auto sending = std::async(std::launch::async, [&] {
        const std::vector<std::uint8_t> chunk(1 << 20, 0x5A);
        for (;;) {
            client.Send(chunk);  // the server never reads: blocks once buffers fill
        }
    });
    std::this_thread::sleep_for(300ms);
    std::thread closer([&] { client.Close(); });
    closer.join();

    ASSERT_EQ(receiving.wait_for(10s), std::future_status::ready) << "Receive still blocked";
    ASSERT_EQ(sending.wait_for(10s), std::future_status::ready) << "Send still blocked";
    EXPECT_THROW(receiving.get(), std::runtime_error);
    EXPECT_THROW(sending.get(), std::runtime_error);
}

// Both ends send and receive at full speed at the same time: under
// ThreadSanitizer this shows that one transport may be used by a sending and a
// receiving thread at once; the pattern check shows no byte is lost or mixed.
TEST_P(StreamTransportTest, FullDuplexAtFullSpeedKeepsBothStreamsIntact) {
    constexpr std::size_t kTotalBytes = 8u << 20;
    constexpr std::size_t kChunkBytes = 256u << 10;
    auto pump = [](StreamTransport& transport, std::uint8_t send_seed, std::uint8_t receive_seed) {
        std::thread sender([&transport, send_seed] {
            std::vector<std::uint8_t> chunk(kChunkBytes);
            for (std::size_t offset = 0; offset < kTotalBytes; offset += kChunkBytes) {
                for (std::size_t i = 0; i < kChunkBytes; ++i) {
                    chunk[i] = PatternByte(offset + i, send_seed);
                }
                transport.Send(chunk);
            }
        });
        std::vector<std::uint8_t> buffer(64u << 10);
        std::size_t received = 0;
        std::size_t mismatches = 0;
        while (received < kTotalBytes) {
            const std::int32_t count = transport.Receive(buffer);
            if (count <= 0) {
                break;
            }
            for (std::int32_t i = 0; i < count; ++i) {
                mismatches += buffer[i] != PatternByte(received + i, receive_seed) ? 1 : 0;
            }
            received += static_cast<std::size_t>(count);
        }
        sender.join();
        return std::make_pair(received, mismatches);
    };
    auto server_side = std::async(std::launch::async, [&] { return pump(*pair_.server, 7, 3); });
    const auto [client_received, client_mismatches] = pump(*pair_.client, 3, 7);
    const auto [server_received, server_mismatches] = server_side.get();

    EXPECT_EQ(client_received, kTotalBytes);
    EXPECT_EQ(server_received, kTotalBytes);
    EXPECT_EQ(client_mismatches, 0u);
    EXPECT_EQ(server_mismatches, 0u);
}

INSTANTIATE_TEST_SUITE_P(Transports, StreamTransportTest,
                         ::testing::Values(TransportKind::kPlain, TransportKind::kTls),
                         [](const auto& info) { return KindName(info.param); });

}  // namespace
}  // namespace nimbrel::test
