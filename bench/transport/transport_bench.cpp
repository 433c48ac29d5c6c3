// Throughput of the two stream transports over loopback: 1 GiB per run, sent
// in 1 MiB pieces, counted until the receiving end has read every byte.
//
//   build/release/bench/transport/bench_transport
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/plain_transport.h"
#include "net/tcp_listener.h"
#include "net/tls_server_context.h"
#include "net/tls_transport.h"

namespace nimbrel {
namespace {

constexpr std::size_t kSendBytes = 1u << 20;
// A whole multiple of kSendBytes, 1024 pieces, so the sending loop stops at exactly the count the
// receiving end waits for.
constexpr std::size_t kTotalBytes = 1u << 30;

enum class Security { kPlain, kTls };

// The receiver's certificate, made once in a temporary folder.
const TlsServerContext& ServerContext() {
    // Built on the first call. The accepting thread and the main thread may both get here first;
    // initialization of a local static makes one wait for the other.
    static const TlsServerContext context = [] {
        std::string dir =
            (std::filesystem::temp_directory_path() / "quillora-bench-XXXXXX").string();
        // mkdtemp replaces the X's in place, hence the writable string.
        if (mkdtemp(dir.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        TlsServerContext made = TlsServerContext::LoadOrCreate(dir, "bench receiver");
        std::filesystem::remove_all(dir);
        return made;
    }();
    return context;
}

void BM_Transport(benchmark::State& state, Security security) {
    // Port 0 lets the system pick a free port, which listener.Port() then reports.
    TcpListener listener("127.0.0.1", 0);
    std::unique_ptr<StreamTransport> receiving_end;
    // Accepting needs its own thread because a TLS handshake needs both ends to take part at the
    // same time.
    std::thread accepting([&] {
        UniqueFd connection = listener.Accept(5000);
        if (security == Security::kPlain) {
            receiving_end = std::make_unique<PlainTransport>(std::move(connection));
        } else {
            receiving_end =
                std::make_unique<TlsTransport>(std::move(connection), ServerContext(), 5000);
        }
    });
    std::unique_ptr<StreamTransport> sender =
        security == Security::kPlain
            ? OpenPlainTransport("127.0.0.1", listener.Port(), 5000)
            : OpenTlsTransport("127.0.0.1", listener.Port(), ServerContext().Fingerprint(), 5000);
    // `receiving_end` is written by the other thread and may be touched only after this join.
    accepting.join();
    receiving_end->SetReceiveTimeout(0);
    sender->SetReceiveTimeout(0);

    const std::vector<std::uint8_t> piece(kSendBytes, 0xA5);
    for (auto _ : state) {
        // The receiving end reads everything, then answers with one byte.
        std::thread draining([&] {
            std::vector<std::uint8_t> buffer(256u << 10);
            std::size_t received = 0;
            while (received < kTotalBytes) {
                // A call may return less than the buffer holds, so the bytes are added up until
                // the total is reached.
                const std::int32_t count = receiving_end->Receive(buffer);
                if (count <= 0) {
                    throw std::runtime_error("stream ended early");
                }
                received += static_cast<std::size_t>(count);
            }
            const std::uint8_t done = 1;
            receiving_end->Send(std::span(&done, 1));
        });
        for (std::size_t sent = 0; sent < kTotalBytes; sent += kSendBytes) {
            sender->Send(piece);
        }
        std::uint8_t done = 0;
        // Waiting for the answer keeps the clock running until the last byte has been read, not
        // merely handed to the socket buffers.
        sender->Receive(std::span(&done, 1));
        draining.join();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kTotalBytes));
}

// Real time is used because the work is spread over two threads, and the main thread's CPU time
// would miss the receiving side. A run of 500 ms, for example, reports 2 GiB/s. Connecting and the
// handshake happen before the timed loop.
BENCHMARK_CAPTURE(BM_Transport, Plain, Security::kPlain)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Transport, Tls, Security::kTls)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace nimbrel

BENCHMARK_MAIN();
