/*
 * Builds two connected transports over loopback, plain or TLS, for tests that need both ends in
 * one process. A second thread accepts and wraps the server end while the calling thread opens the
 * client. The listener lives only as long as the setup.
 */
#include "transport_pair.h"

#include <future>
#include <stdexcept>

#include "net/plain_transport.h"
#include "net/tcp_listener.h"
#include "net/tls_transport.h"
#include "test_certificate.h"

namespace nimbrel::test {

std::string KindName(TransportKind kind) {
    return kind == TransportKind::kPlain ? "Plain" : "Tls";
}

TransportPair MakeTransportPair(TransportKind kind) {
    TcpListener listener("127.0.0.1", 0);
    // The server end's TLS handshake must run while the client connects.
    auto server = std::async(std::launch::async, [&]() -> std::unique_ptr<StreamTransport> {
        UniqueFd connection = listener.Accept(5000);
        if (!connection.IsValid()) {
            throw std::runtime_error("no client connected");
        }
        if (kind == TransportKind::kPlain) {
            return std::make_unique<PlainTransport>(std::move(connection));
        }
        return std::make_unique<TlsTransport>(std::move(connection), TestServerContext(), 5000);
    });
    TransportPair pair;
    if (kind == TransportKind::kPlain) {
        pair.client = OpenPlainTransport("127.0.0.1", listener.Port(), 5000);
    } else {
        // The empty pin accepts the test certificate without comparing its fingerprint.
        pair.client = OpenTlsTransport("127.0.0.1", listener.Port(), {}, 5000);
    }
    // Waits for the server thread and rethrows whatever it threw, so a failed accept or handshake
    // surfaces in the calling test.
    pair.server = server.get();
    // Both ends start without a receive time-out, like a fresh link.
    pair.client->SetReceiveTimeout(0);
    pair.server->SetReceiveTimeout(0);
    return pair;
}

}  // namespace nimbrel::test
