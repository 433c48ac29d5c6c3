// The TLS client against an OpenSSL server run by the test, one script per
// situation a receiver can create.
#include "net/tls_transport.h"

#include <gtest/gtest.h>
#include <openssl/ssl.h>
#include <sys/socket.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "net/probe_fingerprint.h"
#include "net/tcp_listener.h"
#include "scripted_server.h"
#include "test_certificate.h"

namespace nimbrel::test {
namespace {

const std::string& ServerFingerprint() {
    return TestServerContext().Fingerprint();
}

// What OpenTlsTransport to the server ends with: "connected" or the error text,
// prefixed with "handshake: " when it was a TlsHandshakeError.
std::string ConnectOutcome(std::uint16_t port, const std::string& pin, std::int32_t timeout_ms) {
    try {
        // The returned transport is a temporary, so a successful connection is closed again before
        // "connected" is returned.
        OpenTlsTransport("127.0.0.1", port, pin, timeout_ms);
        return "connected";
    } catch (const TlsHandshakeError& error) {
        // This handler has to precede the std::exception one, which would otherwise catch the
        // handshake error first and lose the prefix.
        return std::string("handshake: ") + error.what();
    } catch (const std::exception& error) {
        return error.what();
    }
}

// A TLS server that completes the handshake, sends what it is given, then waits
// for the client to go.
ScriptedServer::Script ServeTls(ServerTlsOptions options, std::string greeting = {}) {
    // Options and greeting are captured by value because the script runs after ServeTls has
    // returned.
    return [options, greeting](UniqueFd connection) {
        SslPtr ssl = MakeServerSsl(connection.Get(), options);
        // A failed handshake is not reported here: the client's own error is what the tests
        // compare, so the script only skips the greeting.
        if (SSL_accept(ssl.get()) == 1 && !greeting.empty()) {
            SSL_write(ssl.get(), greeting.data(), static_cast<int>(greeting.size()));
        }
        // The script owns the connection, and returning would close it. Waiting here leaves the
        // client to end the exchange.
        DrainUntilClosed(connection.Get());
    };
}

TEST(TlsTransportTest, AcceptsTheReceiverWhosePinMatchesOrAnyWithoutAPin) {
    // An empty pin accepts any certificate, yet PeerFingerprint must still report the one that was
    // presented.
    for (const std::string& pin : {ServerFingerprint(), std::string()}) {
        ScriptedServer server(ServeTls({}, "welcome"));
        auto transport = OpenTlsTransport("127.0.0.1", server.Port(), pin, 5000);
        EXPECT_TRUE(transport->IsSecure());
        EXPECT_EQ(transport->PeerFingerprint(), ServerFingerprint());
        std::uint8_t buffer[16] = {};
        const std::int32_t count = transport->Receive(buffer);
        // Receive can return a negative count on a time-out. Clamping it to 0 gives an empty
        // string and an ordinary failed comparison instead of an invalid range.
        EXPECT_EQ(std::string(buffer, buffer + std::max(count, 0)), "welcome");
    }
}

TEST(TlsTransportTest, RefusesAReceiverWhoseCertificateIsNotThePinnedOne) {
    // Has the same length as a real fingerprint, so the refusal is about the value and not the
    // form of the pin.
    const std::string pin(43, 'A');
    ScriptedServer server(ServeTls({}));
    try {
        OpenTlsTransport("127.0.0.1", server.Port(), pin, 5000);
        FAIL() << "connected despite a different pin";
    } catch (const FingerprintMismatchError& error) {
        EXPECT_EQ(error.what(), "certificate fingerprint mismatch: expected " + pin + " got " +
                                    ServerFingerprint());
        EXPECT_EQ(error.Expected(), pin);
        EXPECT_EQ(error.Actual(), ServerFingerprint());
    }
}

// Each script breaks the handshake at a different point, and the exact error text shows that the
// client told the causes apart.
TEST(TlsTransportTest, ReportsEachWayAReceiverCanSpoilTheHandshake) {
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        std::string expected;
    };
    const Case cases[] = {
        {"accepts TCP but never answers the hello",
         [](UniqueFd connection) { DrainUntilClosed(connection.Get()); },
         "handshake: TLS handshake timed out"},
        {"closes after reading the hello",
         [](UniqueFd connection) {
             // Reads from the hello before closing, because closing a socket with unread input
             // makes Linux send a reset instead of an orderly end.
             char hello[512];
             ::recv(connection.Get(), hello, sizeof(hello), 0);
         },
         "handshake: receiver closed during TLS handshake"},
        {"asks for a client certificate (TLS 1.3)", ServeTls({0, ClientCertificate::kRequested}),
         "handshake: receiver requested a client certificate"},
        {"asks for a client certificate (TLS 1.2)",
         ServeTls({TLS1_2_VERSION, ClientCertificate::kRequested}),
         "handshake: receiver requested a client certificate"},
        {"answers in plain text",
         [](UniqueFd connection) {
             // The client reads these bytes as a TLS record header: 'H' lands in the content type
             // and "TT" in the version field, hence the "wrong version number" error. The send
             // length leaves out the terminating zero.
             const char reply[] = "HTTP/1.1 400 Bad Request\r\n\r\n";
             ::send(connection.Get(), reply, sizeof(reply) - 1, MSG_NOSIGNAL);
             // Keeps the socket open so that the client fails on the reply itself and not on a
             // closed connection.
             DrainUntilClosed(connection.Get());
         },
         "handshake: SSL_connect failed, OpenSSL error=wrong version number"},
    };
    for (const Case& test_case : cases) {
        ScriptedServer server(test_case.script);
        // The empty pin keeps fingerprint checks out of the result. The 300 ms limit is what the
        // silent server runs into, so it also sets how long that case takes.
        EXPECT_EQ(ConnectOutcome(server.Port(), {}, 300), test_case.expected) << test_case.name;
    }
}

// Reads until the stream ends or fails: the bytes delivered, then "end" for a
// 0 or the error text.
std::pair<std::string, std::string> ReadToEnd(StreamTransport& transport) {
    // Declared outside the try block so that bytes received before an exception are still returned
    // with its text. The renegotiation case relies on this to see "before" next to the error.
    std::string data;
    try {
        for (;;) {
            std::uint8_t buffer[64] = {};
            const std::int32_t count = transport.Receive(buffer);
            if (count == 0) {
                // A second Receive after the end must say the same.
                return {data, transport.Receive(buffer) == 0 ? "end" : "end, then data"};
            }
            // A negative count means that the receive time-out ran out, which is neither data nor
            // the end of the stream.
            if (count < 0) {
                return {data, "timed out"};
            }
            data.append(buffer, buffer + count);
        }
    } catch (const std::exception& error) {
        return {data, error.what()};
    }
}

// The first two scripts differ only in whether a close-notify precedes the TCP close, and both
// must read as a plain end. In each case the data sent beforehand has to arrive complete.
TEST(TlsTransportTest, EndsTheStreamAsTheReceiverEndsIt) {
    struct Case {
        const char* name;
        ScriptedServer::Script script;
        std::string expected_data;
        std::string expected_end;
    };
    const Case cases[] = {
        {"close-notify after the last data",
         [](UniqueFd connection) {
             SslPtr ssl = MakeServerSsl(connection.Get(), {});
             // ASSERT_EQ returns from the enclosing function, which here is the script, so a
             // failed handshake ends the server side and not the test body.
             ASSERT_EQ(SSL_accept(ssl.get()), 1);
             SSL_write(ssl.get(), "last words", 10);
             // Sends the close-notify. The drain after it keeps TCP open, so the client has to
             // recognise the end from the alert alone.
             SSL_shutdown(ssl.get());
             DrainUntilClosed(connection.Get());
         },
         "last words", "end"},
        {"TCP close without close-notify",
         [](UniqueFd connection) {
             SslPtr ssl = MakeServerSsl(connection.Get(), {});
             ASSERT_EQ(SSL_accept(ssl.get()), 1);
             // Returning right after the write destroys the SSL object and then the descriptor
             // without calling SSL_shutdown, so the client sees only the TCP close.
             SSL_write(ssl.get(), "cut off", 7);
         },
         "cut off", "end"},
        {"renegotiation request after data",
         [](UniqueFd connection) {
             // Pinned to TLS 1.2 because TLS 1.3 has no renegotiation.
             SslPtr ssl = MakeServerSsl(connection.Get(), {TLS1_2_VERSION});
             ASSERT_EQ(SSL_accept(ssl.get()), 1);
             SSL_write(ssl.get(), "before", 6);
             // SSL_renegotiate only schedules the request; the SSL_do_handshake call after it puts
             // it on the wire.
             ASSERT_EQ(SSL_renegotiate(ssl.get()), 1);
             SSL_do_handshake(ssl.get());  // sends the HelloRequest
             DrainUntilClosed(connection.Get());
         },
         "before", "TLS renegotiation requested by receiver"},
    };
    for (const Case& test_case : cases) {
        ScriptedServer server(test_case.script);
        auto transport = OpenTlsTransport("127.0.0.1", server.Port(), ServerFingerprint(), 5000);
        // Turns a stream that never ends into "timed out" instead of a hanging test.
        transport->SetReceiveTimeout(5000);
        const auto [data, end] = ReadToEnd(*transport);
        EXPECT_EQ(data, test_case.expected_data) << test_case.name;
        EXPECT_EQ(end, test_case.expected_end) << test_case.name;
    }
}

// A probe reports failure as an empty result and not as an exception, whether the server hangs up,
// nobody listens or the address is empty.
TEST(ProbeFingerprintTest, LearnsTheFingerprintOrReturnsNothing) {
    {
        ScriptedServer server(ServeTls({}));
        EXPECT_EQ(ProbeFingerprint("127.0.0.1", server.Port(), 2500), ServerFingerprint());
    }
    {
        ScriptedServer server([](UniqueFd) {});  // closes at once
        EXPECT_EQ(ProbeFingerprint("127.0.0.1", server.Port(), 2500), std::nullopt);
    }
    // The temporary listener is destroyed at the end of this statement, which frees the port it
    // was given, so the probe below finds nobody listening.
    std::uint16_t unused_port = TcpListener("127.0.0.1", 0).Port();
    EXPECT_EQ(ProbeFingerprint("127.0.0.1", unused_port, 2500), std::nullopt);
    EXPECT_EQ(ProbeFingerprint("", 48212, 2500), std::nullopt);
}

}  // namespace
}  // namespace nimbrel::test
