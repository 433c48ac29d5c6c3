#pragma once

#include <memory>
#include <string>

#include "net/stream_transport.h"

namespace nimbrel::test {

enum class TransportKind { kPlain, kTls };

std::string KindName(TransportKind kind);

// Two connected ends over loopback: the client as the sender opens it
// (OpenPlainTransport / OpenTlsTransport) and the accepted server end.
struct TransportPair {
    std::unique_ptr<StreamTransport> client;
    std::unique_ptr<StreamTransport> server;
};

TransportPair MakeTransportPair(TransportKind kind);

}  // namespace nimbrel::test
