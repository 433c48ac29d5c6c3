/*
 * Plays the receiving end of a content session for tests and records what came in. ServeContent
 * loops on the calling thread: it takes frames from the ScriptedPeer, answers them as the
 * behaviour says, and hands refused, unanswered and completed transfers to the ContentReceiverLog.
 * Test threads read copies made under the log's mutex, or sleep on its condition variable until
 * enough contents or ended sessions are there.
 */
#include "control_peer/content_receiver_script.h"

#include <chrono>
#include <utility>

#include "protocol/session_messages.h"

namespace nimbrel::test {
namespace {

using protocol::MessageType;
// PING and PONG do not restart this wait, so a session that carries nothing else ends after 20
// seconds.
constexpr std::chrono::seconds kIdleLimit{20};

void SendResult(ScriptedPeer& peer, std::uint32_t content_id, std::uint16_t code) {
    peer.Send(
        MessageType::kContentResult,
        protocol::BuildContentResult({content_id, static_cast<protocol::ContentResultCode>(code)}),
        0, static_cast<std::int32_t>(content_id));
}

}  // namespace

void ContentReceiverLog::Add(ReceivedContent content) {
    {
        std::lock_guard lock(mutex_);
        contents_.push_back(std::move(content));
    }
    // Waiters for contents and for ended sessions share this variable, so all must wake and check
    // their own condition; waking just one could pick the wrong one.
    changed_.notify_all();
}

void ContentReceiverLog::NoteEnded() {
    {
        std::lock_guard lock(mutex_);
        ++ended_sessions_;
    }
    changed_.notify_all();
}

std::vector<ReceivedContent> ContentReceiverLog::WaitForContents(
    std::size_t count, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    // The result is ignored: on time-out the copy may hold fewer than `count` entries, so callers
    // must check its size.
    changed_.wait_for(lock, timeout, [&] { return contents_.size() >= count; });
    return contents_;
}

bool ContentReceiverLog::WaitUntilEnded(int sessions, std::chrono::milliseconds timeout) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ended_sessions_ >= sessions; });
}

void ContentReceiverLog::NoteHello(std::uint64_t capabilities, std::uint8_t profile,
                                   const std::string& device_id) {
    std::lock_guard lock(mutex_);
    // The profile takes bits 56 to 63: capabilities 0x890 with profile 1 are stored as
    // 0x0100000000000890.
    hello_capabilities_.push_back(capabilities | (std::uint64_t{profile} << 56));
    device_ids_.push_back(device_id);
}

std::vector<ReceivedContent> ContentReceiverLog::Contents() const {
    std::lock_guard lock(mutex_);
    return contents_;
}

std::vector<std::uint64_t> ContentReceiverLog::HelloCapabilities() const {
    std::lock_guard lock(mutex_);
    return hello_capabilities_;
}

std::vector<std::string> ContentReceiverLog::DeviceIds() const {
    std::lock_guard lock(mutex_);
    return device_ids_;
}

void ServeContent(ScriptedPeer& peer, const ContentReceiverBehaviour& behaviour,
                  ContentReceiverLog& log) {
    // A destructor notes the end, so that it is also counted when a parse or a send throws out of
    // the loop.
    struct EndNote {
        ContentReceiverLog& log;
        ~EndNote() { log.NoteEnded(); }
    } end_note{log};
    int transfers = 0;
    ReceivedContent current;
    bool receiving = false;
    while (auto frame = peer.NextNonPing(kIdleLimit)) {
        switch (frame->header.type) {
            case MessageType::kHello: {
                const auto hello = protocol::ParseHello(frame->payload);
                log.NoteHello(hello.capabilities, hello.profile_byte, hello.device_id);
                peer.Send(MessageType::kHelloAck, protocol::BuildHelloAck(behaviour.capabilities));
                break;
            }
            case MessageType::kStart:
                if (protocol::ParseStart(frame->payload) == protocol::SessionMode::kContent) {
                    peer.Send(MessageType::kStartAck);
                }
                break;
            case MessageType::kContentOffer:
                // A fresh record keeps the byte count, checksum and flags of the previous transfer
                // out of this one.
                current = ReceivedContent{};
                current.offer = protocol::ParseContentOffer(frame->payload);
                current.offer_stream = frame->header.stream;
                if (!behaviour.answer_offers) {
                    log.Add(current);
                    break;
                }
                SendResult(peer, current.offer.content_id, behaviour.offer_code);
                receiving = behaviour.offer_code == 0;
                if (!receiving) {
                    log.Add(current);
                }
                break;
            case MessageType::kContentChunk: {
                const auto chunk = protocol::ParseContentChunk(frame->payload);
                current.chunk_flags.push_back(frame->header.flags);
                current.bytes += chunk.data.size();
                for (std::uint8_t byte : chunk.data) {
                    current.checksum += byte;
                }
                if ((frame->header.flags & protocol::kFlagLastChunk) != 0 && receiving) {
                    receiving = false;
                    // Logged before the verdict goes out, so a sender that has the verdict finds
                    // the content in the log already.
                    log.Add(current);
                    if (behaviour.confirm) {
                        SendResult(peer, chunk.content_id, behaviour.final_code);
                    }
                    // The count is at least 1 here, so a limit of 0 never matches; with 2, STOP
                    // follows the second transfer.
                    if (++transfers == behaviour.stop_after_transfers) {
                        peer.Send(MessageType::kStop);
                    }
                }
                break;
            }
            default:
                break;
        }
    }
}

}  // namespace nimbrel::test
