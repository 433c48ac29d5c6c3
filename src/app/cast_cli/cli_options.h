// Command line of quillora-cast, the command-line sender. Every command and
// option is listed in CastUsage(); scripts and tests rely on the names.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sender/sender_cast_options.h"

namespace nimbrel::cast_cli {

enum class CliCommand { kHelp, kDiscover, kCast, kSendPhoto, kSendDocument, kView, kForget };

struct CliOptions {
    CliCommand command = CliCommand::kHelp;
    std::vector<std::string> discover_hosts;  // discover: probed besides the broadcast
    std::string host;                         // cast, send-*, view, forget
    std::uint16_t port = 48210;               // cast: the receiver's plain casting port
    std::string file;                         // send-photo, send-document
    std::uint32_t display_index = 0;
    SenderCastOptions cast_options;  // all on, Balanced, unless switched off
    // cast: how long to cast once running; view: how long to view. None: until
    // Ctrl-C or SIGTERM (or until the receiver ends it).
    std::optional<std::chrono::milliseconds> duration;
    bool verbose = false;  // --verbose: the developers' debug lines on standard error
};

// Throws std::invalid_argument with a one-line reason for any bad command line.
CliOptions ParseCliOptions(const std::vector<std::string>& args);

struct HostPort {
    std::string host;
    std::optional<std::uint16_t> port;
};

// "host", "host:port", "[v6]" or "[v6]:port"; a host with several colons and no
// brackets is an IPv6 address without a port. Throws std::invalid_argument.
HostPort ParseHostPort(std::string_view text);

const char* CastUsage();

}  // namespace nimbrel::cast_cli
