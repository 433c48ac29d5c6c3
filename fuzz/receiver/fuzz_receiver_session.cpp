// quillora-receiver's session thread on arbitrary sender bytes, in one of the three
// modes: the header rules, the handshake, the mode's handler (cast frames, content
// offers and chunks written to a scratch inbox, screen-view input) and the close.
//
// Input: one byte choosing the chunking and whether the stream starts with a proper
// HELLO and START (scripted_transport.h); with that start, one more byte choosing the
// mode (its value modulo 3: cast, content, screen view); then the sender's stream.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include "event_log.h"
#include "inbox_quota.h"
#include "receiver_options.h"
#include "receiver_status.h"
#include "scripted_transport.h"
#include "session.h"
#include "session_context.h"

namespace {

namespace fs = std::filesystem;
namespace p = nimbrel::protocol;
using nimbrel::fuzzing::AppendFrame;
using nimbrel::fuzzing::ReadFuzzStream;
using nimbrel::fuzzing::ScriptedTransport;
using namespace nimbrel::receiver;

// The receiver's shared state, once per process; the inbox is emptied after each input.
struct Receiver {
    Receiver() : events(""), quota(Inbox(), options.inbox_quota_bytes) {}
    ~Receiver() {
        std::error_code ignored;
        fs::remove_all(directory, ignored);
    }

    static ReceiverOptions MakeOptions(const fs::path& directory) {
        ReceiverOptions options;
        options.state_dir = directory.string();
        options.inbox_dir = (directory / "inbox").string();
        options.inbox_quota_bytes = 1 << 20;
        options.status_line = false;
        fs::create_directories(options.inbox_dir);
        return options;
    }
    std::string Inbox() const { return options.inbox_dir; }

    const fs::path directory =
        fs::temp_directory_path() / ("fuzz_receiver_" + std::to_string(getpid()));
    const ReceiverOptions options = MakeOptions(directory);
    EventLog events;
    ReceiverStatus status;
    InboxQuota quota;
    SessionContext context{options, events, status, nullptr, {}, quota};
};

const p::SessionMode kModes[] = {p::SessionMode::kCast, p::SessionMode::kContent,
                                 p::SessionMode::kScreenView};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Receiver receiver;
    auto stream = ReadFuzzStream(data, size);
    std::vector<std::uint8_t> bytes;
    ChannelKind kind = ChannelKind::kControl;
    if (stream.answered && !stream.rest.empty()) {
        const p::SessionMode mode = kModes[stream.rest.front() % 3];
        stream.rest = stream.rest.subspan(1);
        kind = mode == p::SessionMode::kCast ? ChannelKind::kCast : ChannelKind::kControl;
        const p::Capabilities capabilities =
            mode == p::SessionMode::kCast      ? p::kCastCapabilitiesWithReverseInput
            : mode == p::SessionMode::kContent ? p::kContentCapabilities
                                               : p::kScreenViewCapabilities;
        AppendFrame(bytes, p::MessageType::kHello,
                    p::BuildHello(capabilities, p::kHelloProfileByte, "windows-fuzz", "Fuzz"));
        AppendFrame(bytes, p::MessageType::kStart, p::BuildStart(mode));
    }
    bytes.insert(bytes.end(), stream.rest.begin(), stream.rest.end());
    const std::size_t gate = bytes.size();
    const std::size_t chunk = stream.chunk;
    {
        Session session(
            1, kind, "fuzz", "127.0.0.1:40000",
            [&](std::int32_t) {
                return std::make_unique<ScriptedTransport>(bytes, chunk, gate, 0);
            },
            receiver.context);
        session.Run();
    }
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(receiver.options.inbox_dir, ignored)) {
        fs::remove_all(entry.path(), ignored);
    }
    return 0;
}
