#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "control_peer/scripted_peer.h"
#include "protocol/content_messages.h"

namespace nimbrel::test {

// How the scripted receiver answers a content session.
struct ContentReceiverBehaviour {
    std::uint64_t capabilities = 0x890;  // photos, documents, screen view
    std::uint16_t offer_code = 0;        // verdict on each offer
    std::uint16_t final_code = 0;        // verdict after the last chunk
    bool answer_offers = true;
    bool confirm = true;
    // Sent STOP after this many completed transfers on a connection (0: never).
    int stop_after_transfers = 0;
};

struct ReceivedContent {
    protocol::ContentOffer offer;
    std::int32_t offer_stream = 0;
    std::vector<std::uint32_t> chunk_flags;
    std::uint64_t bytes = 0;
    std::uint64_t checksum = 0;  // sum of all data bytes
};

// What the receiver saw, readable from the test thread. The receiver's thread
// records what arrives in its own time: a test that did not get an answer
// recorded after the fact (a verdict) waits with WaitForContents or
// WaitUntilEnded instead of reading at once.
class ContentReceiverLog {
  public:
    void Add(ReceivedContent content);
    void NoteHello(std::uint64_t capabilities, std::uint8_t profile, const std::string& device_id);
    // The receiver's session on a connection is over.
    void NoteEnded();
    std::vector<ReceivedContent> Contents() const;
    // The contents once there are at least `count` (what there is after timeout).
    std::vector<ReceivedContent> WaitForContents(
        std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    // True once `sessions` sessions have ended.
    bool WaitUntilEnded(int sessions = 1,
                        std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
    std::vector<std::uint64_t> HelloCapabilities() const;
    std::vector<std::string> DeviceIds() const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::vector<ReceivedContent> contents_;
    std::vector<std::uint64_t> hello_capabilities_;
    std::vector<std::string> device_ids_;
    int ended_sessions_ = 0;
};

// Plays a receiver's content session on one connection until the sender
// closes it: HELLO_ACK, START_ACK, then the verdicts of `behaviour`. Notes
// the end in the log, however the session ends.
void ServeContent(ScriptedPeer& peer, const ContentReceiverBehaviour& behaviour,
                  ContentReceiverLog& log);

}  // namespace nimbrel::test
