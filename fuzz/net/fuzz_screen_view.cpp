// A screen view session against a receiver that answers with arbitrary bytes: the
// handshake, then whatever the stream holds (configurations, pictures, PINGs, STOP,
// ERROR), handed to the callbacks as the window would take them, then the close.
//
// Input: one byte choosing the chunking and a proper handshake answer
// (scripted_transport.h), then the receiver's stream.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "net/screen_view_session.h"
#include "scripted_transport.h"

namespace {

namespace p = nimbrel::protocol;
using nimbrel::ScreenViewCallbacks;
using nimbrel::ScreenViewOptions;
using nimbrel::ScreenViewSession;
using nimbrel::fuzzing::HandshakeAnswers;
using nimbrel::fuzzing::ReadFuzzStream;
using nimbrel::fuzzing::ScriptedTransport;
using nimbrel::fuzzing::WaitUntil;

// HELLO and START come before everything after the handshake answers.
constexpr int kSendsBeforeTheStream = 2;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto stream = ReadFuzzStream(data, size);
    std::vector<std::uint8_t> bytes;
    if (stream.answered) {
        bytes = HandshakeAnswers(p::kReceiverSupportsScreenView);
    }
    const std::size_t gate = stream.answered ? bytes.size() : size;
    bytes.insert(bytes.end(), stream.rest.begin(), stream.rest.end());
    auto owned = std::make_unique<ScriptedTransport>(std::move(bytes), stream.chunk, gate,
                                                     kSendsBeforeTheStream);

    std::atomic<int> closed_calls{0};
    std::atomic<std::uint32_t> checksum{0};
    ScreenViewCallbacks callbacks;
    callbacks.on_video_config = [&](const p::ScreenViewConfig& config) {
        if (config.width == 0 || config.height == 0) {
            std::abort();
        }
    };
    callbacks.on_video_frame = [&](const std::uint8_t* frame, std::size_t length, std::int64_t,
                                   bool) {
        std::uint32_t sum = 0;
        for (std::size_t i = 0; i < length; ++i) {
            sum += frame[i];  // every byte handed over must be readable
        }
        checksum += sum;
    };
    callbacks.on_closed = [&](const std::string&) { ++closed_calls; };

    ScreenViewOptions options;
    options.device_id = "fuzz-device";
    options.device_name = "Fuzz";
    options.handshake_timeout_ms = 1000;
    {
        ScreenViewSession session(std::move(owned), options, callbacks);
        try {
            session.Start();
        } catch (const std::exception&) {
            return 0;  // any handshake failure is a clean refusal
        }
        WaitUntil([&] { return closed_calls.load() > 0; });
        session.Stop();
    }
    if (closed_calls.load() != 1) {
        std::fprintf(stderr, "on_closed was called %d times\n", closed_calls.load());
        std::abort();  // the end is reported exactly once
    }
    return 0;
}
