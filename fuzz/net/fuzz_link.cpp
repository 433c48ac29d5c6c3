// The cast link against a receiver on loopback that answers the handshake and then
// sends arbitrary bytes before closing: key-frame requests, receiver states, PINGs,
// reverse input, STOP, ERROR, broken frames. The link must end cleanly, report its
// end exactly once, and never crash or hang.
//
// Input: one byte choosing whether the stream starts with a proper handshake answer
// (bit 7; the chunking bits are unused, TCP chunks as it likes), then the stream.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <thread>

#include "net/link_client.h"
#include "scripted_transport.h"

namespace {

namespace p = nimbrel::protocol;
using nimbrel::LinkClient;
using nimbrel::LinkClientConfig;
using nimbrel::LinkTarget;
using nimbrel::fuzzing::HandshakeAnswers;
using nimbrel::fuzzing::ReadFuzzStream;
using nimbrel::fuzzing::WaitUntil;

// Far beyond the receive poll: a link that has not reported its end by then never will.
constexpr auto kReportWait = std::chrono::seconds(10);

// A listening socket on a free loopback port, for the life of the process.
struct Listener {
    Listener() {
        fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            listen(fd, 4) != 0 ||
            getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            std::abort();
        }
        port = ntohs(address.sin_port);
    }
    int fd = -1;
    std::uint16_t port = 0;
};

// The receiver's side of one connection: sends everything, closes its sending half,
// and reads until the link hangs up.
void Serve(int listener, const std::vector<std::uint8_t>& bytes) {
    const int connection = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) {
        return;
    }
    for (std::size_t sent = 0; sent < bytes.size();) {
        const ssize_t n = send(connection, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            break;
        }
        sent += static_cast<std::size_t>(n);
    }
    shutdown(connection, SHUT_WR);
    char drain[4096];
    while (recv(connection, drain, sizeof drain, 0) > 0) {
    }
    close(connection);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const Listener listener;
    const auto stream = ReadFuzzStream(data, size);
    std::vector<std::uint8_t> bytes;
    if (stream.answered) {
        bytes = HandshakeAnswers(p::kCastCapabilitiesWithReverseInput);
    }
    bytes.insert(bytes.end(), stream.rest.begin(), stream.rest.end());

    std::atomic<int> closed_calls{0};
    LinkClientConfig config;
    config.target = LinkTarget("127.0.0.1", listener.port);
    config.device_id = "windows7-fuzz";
    config.device_name = "Fuzz";
    config.on_keyframe_request = [] {};
    config.on_closed = [&](const std::string&) { ++closed_calls; };
    config.on_receiver_state = [](const nimbrel::ReceiverState&) {};
    config.on_reverse_input = [](const p::ReverseInputEvent&) {};
    config.timeouts.connect_ms = 1000;
    config.timeouts.handshake_receive_ms = 1000;
    config.timeouts.receive_poll_ms = 50;

    std::thread receiver([&] { Serve(listener.fd, bytes); });
    {
        LinkClient link(config);
        try {
            link.Connect();
            // The receiver closes after its last byte, which ends the link and is
            // reported; the owner's Disconnect would cut a report still under way.
            const auto give_up = std::chrono::steady_clock::now() + kReportWait;
            WaitUntil([&] {
                return closed_calls.load() > 0 || std::chrono::steady_clock::now() > give_up;
            });
        } catch (const std::exception&) {
            // a refused handshake is reported through on_closed too
        }
        link.Disconnect();
    }
    receiver.join();
    if (closed_calls.load() != 1) {
        std::fprintf(stderr, "on_closed was called %d times\n", closed_calls.load());
        std::abort();  // the end is reported exactly once
    }
    return 0;
}
