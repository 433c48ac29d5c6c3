// TLS-level faults: a sender must refuse both, so the receiver has to really ask.
#include <gtest/gtest.h>

#include "net/tls_transport.h"
#include "receiver_process.h"

namespace nimbrel::receiver::testing {
namespace {

struct TlsFaultCase {
    const char* address;
    const char* option;
    // Matched as a part of the exception's text, so the transport may add words around it.
    const char* sender_error;
};

const TlsFaultCase kTlsFaults[] = {
    {"127.0.0.81", "--request-client-cert", "receiver requested a client certificate"},
    {"127.0.0.82", "--renegotiate", "TLS renegotiation requested by receiver"},
};

TEST(TlsFaultTest, SenderSeesTheRequest) {
    for (const TlsFaultCase& fault : kTlsFaults) {
        SCOPED_TRACE(fault.option);
        ReceiverProcess receiver(fault.address, {fault.option});
        // The link may fail while it is being opened or only on the first read, so both stand
        // inside the try. The read is needed because a request made after the handshake is noticed
        // only when the sender reads.
        try {
            auto transport = OpenTlsTransport(receiver.address(), kTestTlsCastPort,
                                              receiver.fingerprint(), 3000);
            std::uint8_t byte = 0;
            transport->SetReceiveTimeout(3000);
            transport->Receive(std::span(&byte, 1));
            // Reached only if nothing was thrown. ADD_FAILURE does not throw, so the receiver's
            // closed event is still awaited below.
            ADD_FAILURE() << "the TLS link survived " << fault.option;
        } catch (const std::exception& error) {
            EXPECT_NE(std::string(error.what()).find(fault.sender_error), std::string::npos)
                << error.what();
        }
        EXPECT_TRUE(receiver.WaitForEvent("closed"));
    }
}

}  // namespace
}  // namespace nimbrel::receiver::testing
