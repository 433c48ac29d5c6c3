// Command line of quillora-receiver. Every option is documented in README.md next
// to this file; the names are stable because the sender's tests drive them.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace nimbrel::receiver {

// How the receiver answers a HELLO (fault injection for the sender's tests).
enum class HelloReply { kAck, kError, kStartAck };

// What the receiver does to a running session after a while (fault injection).
enum class SessionFault { kNone, kStop, kError, kSilent, kDrop };

struct FaultPlan {
    HelloReply hello_reply = HelloReply::kAck;
    SessionFault session_fault = SessionFault::kNone;
    std::int64_t session_fault_after_ms = 0;
    std::int64_t reply_delay_ms = 0;     // before every handshake answer and verdict
    std::uint16_t offer_verdict = 0;     // CONTENT_RESULT code after an offer
    std::uint16_t complete_verdict = 0;  // CONTENT_RESULT code after the last chunk
    bool request_client_certificate = false;
    bool request_renegotiation = false;
};

struct ReceiverOptions {
    std::string bind_address = "0.0.0.0";
    std::uint16_t discovery_port = 48200;
    std::uint16_t cast_port = 48210;
    std::uint16_t tls_cast_port = 48211;
    std::uint16_t control_port = 48212;
    std::string name = "Quillora Receiver";
    std::string state_dir;  // resolved by ParseReceiverOptions when not given
    std::string inbox_dir;  // defaults to <state-dir>/inbox
    std::string record_path;
    std::string events_path;
    std::string send_input_path;
    bool tls = true;
    bool advertise_fingerprint = true;
    bool print_fingerprint = false;
    bool decode = false;
    bool status_line = true;
    bool help = false;
    bool verbose = false;  // the developers' debug lines on standard error
    // A window showing the cast (--show), full screen (--fullscreen).
    bool show = false;
    bool fullscreen = false;
    // Writes the login autostart entry and exits.
    bool install_autostart = false;
    // Screen view, photos, documents.
    std::uint64_t capabilities = 0x890;
    std::int64_t ping_interval_ms = 2000;
    // Pictures per second of the screen-view stream.
    std::uint64_t view_frames_per_second = 15;
    // Connection to HELLO (TLS handshake included), then the longest silence
    // of a sender after HELLO.
    std::int64_t handshake_timeout_ms = 10'000;
    std::int64_t inbound_timeout_ms = 10'000;
    // Sessions at once on one port, and from one address over all ports.
    std::uint64_t max_sessions_per_port = 64;
    std::uint64_t max_sessions_per_peer = 16;
    // Bytes the inbox may hold; offers beyond it get code 4 (out of storage).
    std::uint64_t inbox_quota_bytes = 2ull << 30;
    FaultPlan faults;
};

// Throws std::invalid_argument with a one-line reason for any bad option.
ReceiverOptions ParseReceiverOptions(const std::vector<std::string>& args);

const char* ReceiverUsage();

}  // namespace nimbrel::receiver
