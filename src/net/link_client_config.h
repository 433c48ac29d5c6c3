#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "net/link_target.h"
#include "protocol/receiver_state.h"
#include "protocol/reverse_input.h"

namespace nimbrel {

// What a RECEIVER_STATE says: whether the receiver wants audio, and two values
// passed on uninterpreted.
using ReceiverState = protocol::ReceiverState;

// Time limits of the cast link. The product uses the defaults; tests shorten them.
struct LinkTimeouts {
    std::int32_t connect_ms = 5000;  // TCP connect
    // TLS, HELLO_ACK and START_ACK together end by start + connect_ms + this.
    std::int32_t handshake_receive_ms = 5000;
    std::int32_t receive_poll_ms = 1000;        // receiving thread's wake-up period
    std::int64_t inbound_silence_ms = 10000;    // no inbound bytes for this long ends the link
    std::int64_t heartbeat_interval_ms = 2000;  // PING period
};

struct LinkClientConfig {
    LinkTarget target;        // host and the port to connect to (plain or TLS)
    std::string device_id;    // HELLO tag 3
    std::string device_name;  // HELLO tag 4
    std::function<void()> on_keyframe_request;
    // At most once per connect, when the link ends for any reason other than the
    // owner's Disconnect.
    std::function<void(const std::string& reason)> on_closed;
    std::function<void(const ReceiverState&)> on_receiver_state;  // may be empty
    bool tls = false;
    std::string pinned_fingerprint;  // required with TLS
    // Set when touch control is on; also changes the announced capabilities.
    std::function<void(const protocol::ReverseInputEvent&)> on_reverse_input;
    LinkTimeouts timeouts;
};

}  // namespace nimbrel
