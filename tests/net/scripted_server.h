#pragma once

#include <cstdint>
#include <functional>
#include <thread>

#include "base/unique_fd.h"
#include "net/openssl_handles.h"
#include "net/tcp_listener.h"

namespace nimbrel::test {

// Listens on 127.0.0.1 (free port) and runs a script on the first connection,
// on its own thread. The destructor stops listening and joins the thread, so a
// script must end once the client has gone (reads return 0 then).
class ScriptedServer {
  public:
    using Script = std::function<void(UniqueFd connection)>;

    explicit ScriptedServer(Script script);
    ~ScriptedServer();
    ScriptedServer(const ScriptedServer&) = delete;
    ScriptedServer& operator=(const ScriptedServer&) = delete;

    std::uint16_t Port() const { return listener_.Port(); }

  private:
    TcpListener listener_;
    std::thread thread_;
};

enum class ClientCertificate { kNotRequested, kRequested };

struct ServerTlsOptions {
    int max_version = 0;  // 0: the highest OpenSSL offers
    ClientCertificate client_certificate = ClientCertificate::kNotRequested;
};

// A blocking OpenSSL server connection on fd with the test certificate; the
// handshake is not run yet.
SslPtr MakeServerSsl(int fd, const ServerTlsOptions& options);

// Reads and drops bytes from fd until the peer closes it or it fails.
void DrainUntilClosed(int fd);

}  // namespace nimbrel::test
