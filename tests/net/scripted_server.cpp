/*
 * Provides the server side for transport tests: a thread that accepts one connection and hands it
 * to a script, plus helpers a script can use for TLS and for draining.
 */
#include "scripted_server.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <exception>

#include "net/socket_bio.h"
#include "test_certificate.h"

namespace nimbrel::test {

ScriptedServer::ScriptedServer(Script script) : listener_("127.0.0.1", 0) {
    thread_ = std::thread([this, script = std::move(script)] {
        try {
            UniqueFd connection = listener_.Accept(10000);
            if (connection.IsValid()) {
                script(std::move(connection));
            }
        } catch (const std::exception& error) {
            // Closing the listener before any client came ends Accept this way.
            if (std::string(error.what()) != "socket closed") {
                // An exception leaving a std::thread ends the process, so it is reported as a test
                // failure instead.
                ADD_FAILURE() << "server script failed: " << error.what();
            }
        }
    });
}

ScriptedServer::~ScriptedServer() {
    // Closing first ends a pending Accept; join alone could wait out its 10 seconds.
    listener_.Close();
    thread_.join();
}

SslPtr MakeServerSsl(int fd, const ServerTlsOptions& options) {
    SslPtr ssl(SSL_new(TestServerContext().NativeHandle()));
    if (options.max_version != 0) {
        SSL_set_max_proto_version(ssl.get(), options.max_version);
    }
    if (options.client_certificate == ClientCertificate::kRequested) {
        // The callback accepts any certificate, but a client that sends none still fails the
        // handshake.
        SSL_set_verify(ssl.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT,
                       [](int, X509_STORE_CTX*) { return 1; });
    }
    // The test context refuses renegotiation like the product; the scripts that
    // need it ask for it themselves.
    SSL_clear_options(ssl.get(), SSL_OP_NO_RENEGOTIATION);
    BIO* bio = NewSocketBio(fd);
    SSL_set_bio(ssl.get(), bio, bio);
    SSL_set_accept_state(ssl.get());
    return ssl;
}

void DrainUntilClosed(int fd) {
    char buffer[4096];
    // Closing a socket with unread bytes can reset the connection and cost the peer data still on
    // its way.
    while (::recv(fd, buffer, sizeof(buffer), 0) > 0) {
    }
}

}  // namespace nimbrel::test
