// A content session against a receiver that answers with arbitrary bytes: the
// handshake, then two transfers while the stream goes on (verdicts, PINGs, STOP,
// ERROR, anything), then the close. Nothing may crash, hang or leak.
//
// Input: one byte choosing the chunking and a proper handshake answer
// (scripted_transport.h), then the receiver's stream.
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>

#include "net/content_session.h"
#include "scripted_transport.h"

namespace {

namespace p = nimbrel::protocol;
using nimbrel::ContentSession;
using nimbrel::ContentSessionTiming;
using nimbrel::OutgoingContent;
using nimbrel::TransferResult;
using nimbrel::fuzzing::HandshakeAnswers;
using nimbrel::fuzzing::ReadFuzzStream;
using nimbrel::fuzzing::ScriptedTransport;
using nimbrel::fuzzing::WaitUntil;

// HELLO, START and the first CONTENT_OFFER come before the receiver's answers to it.
constexpr int kSendsBeforeTheAnswers = 3;

OutgoingContent Photo() {
    OutgoingContent content;
    content.kind = p::ContentKind::kPhoto;
    content.mime_type = "image/jpeg";
    content.display_name = "photo";
    content.extension = "jpg";
    content.bytes.assign(2500, 0x5A);
    return content;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto stream = ReadFuzzStream(data, size);
    std::vector<std::uint8_t> bytes;
    if (stream.answered) {
        bytes = HandshakeAnswers(p::kReceiverAcceptsPhotos | p::kReceiverAcceptsDocuments);
    }
    const std::size_t gate = stream.answered ? bytes.size() : size;
    bytes.insert(bytes.end(), stream.rest.begin(), stream.rest.end());
    auto owned = std::make_unique<ScriptedTransport>(std::move(bytes), stream.chunk, gate,
                                                     kSendsBeforeTheAnswers);

    ContentSessionTiming timing;
    timing.handshake_timeout_ms = 1000;
    timing.offer_timeout_ms = 1000;  // the stream always ends, which wakes the waits
    timing.confirm_timeout_ms = 1000;
    ContentSession session(std::move(owned), "fuzz-device", "Fuzz", timing);
    try {
        session.Open();
    } catch (const std::exception&) {
        return 0;  // any handshake failure is a clean refusal
    }
    for (int transfer = 0; transfer < 2; ++transfer) {
        const TransferResult result =
            session.Transfer(Photo(), [](std::uint64_t sent, std::uint64_t total) {
                if (sent > total) {
                    std::abort();
                }
            });
        if (!result.answered && result.error.empty()) {
            std::abort();  // a failure must say why
        }
    }
    WaitUntil([&] { return !session.IsOpen(); });
    session.Close();
    return 0;
}
