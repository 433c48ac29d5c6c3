/*
 * Turns the command line into a ReceiverOptions. Two tables map option names to small lambdas, one
 * for options with a value and one for bare flags, and each lambda writes straight into the field
 * it refers to. ParseReceiverOptions walks the arguments once, and only then fills in defaults and
 * settles options that depend on each other, so their order on the command line does not matter.
 * Bad input ends the parse with std::invalid_argument and a message meant for the user.
 */
#include "receiver_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>

namespace nimbrel::receiver {
namespace {

// Base 0 lets strtoull choose the notation by prefix: "0x890" is read as hexadecimal and "010" as
// octal, giving 8. `max` is inclusive.
std::uint64_t ParseUnsigned(const std::string& option, const std::string& text, std::uint64_t max) {
    // strtoull takes a minus sign and wraps the result, so "-1" would otherwise come back as the
    // largest 64-bit value.
    if (text.empty() || text[0] == '-') {
        throw std::invalid_argument(option + " needs a non-negative number");
    }
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so a value left by an earlier call
    // would look like a failure here.
    errno = 0;
    const unsigned long long value = std::strtoull(text.c_str(), &end, 0);
    // `end` still at the start means no digits were found; anything left after the number, as in
    // "12x", is refused as well.
    if (errno != 0 || end == text.c_str() || *end != '\0' || value > max) {
        throw std::invalid_argument(option + " needs a number from 0 to " + std::to_string(max));
    }
    return value;
}

// Takes fractions and rounds to the nearest millisecond: "1.5" gives 1500, while "0.0004" gives 0.
// The upper limit is one day, 86,400 seconds, which keeps the product far inside the 64-bit range.
std::int64_t ParseSecondsToMs(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // An empty text needs its own test, because strtod would return 0 for it with nothing left
    // over. strtod also reads "inf" and "nan", which the isfinite test turns away.
    if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds < 0 ||
        seconds > 86'400) {
        throw std::invalid_argument(option + " needs a number of seconds");
    }
    return static_cast<std::int64_t>(std::llround(seconds * 1000.0));
}

// A variable that is set but empty counts as unset, so an empty XDG_STATE_HOME falls through to
// HOME.
std::string DefaultStateDir() {
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state) {
        return std::string(state) + "/quillora-receiver";
    }
    if (const char* home = std::getenv("HOME"); home && *home) {
        return std::string(home) + "/.local/state/quillora-receiver";
    }
    return "/tmp/quillora-receiver";
}

}  // namespace

// Later options overwrite earlier ones, since each setter simply assigns its field. On an
// exception the partly filled options are lost with the local variable, so a caller never sees
// them.
ReceiverOptions ParseReceiverOptions(const std::vector<std::string>& args) {
    ReceiverOptions options;
    FaultPlan& faults = options.faults;
    // The inner lambda refers to the field itself, so the tables built from these helpers are
    // usable only while `options` is alive. The limit of 65535 makes the narrowing cast lossless.
    auto port = [](std::uint16_t& field) {
        return [&field](const std::string& option, const std::string& value) {
            field = static_cast<std::uint16_t>(ParseUnsigned(option, value, 65535));
        };
    };
    auto text = [](std::string& field) {
        return [&field](const std::string&, const std::string& value) { field = value; };
    };
    // The four options built from this share one pair of fields, so only the last one counts:
    // "--stop-after 5 --drop-after 2" leaves kDrop with 2000 ms.
    auto session_fault = [&faults](SessionFault fault) {
        return [&faults, fault](const std::string& option, const std::string& value) {
            faults.session_fault = fault;
            faults.session_fault_after_ms = ParseSecondsToMs(option, value);
        };
    };
    // Takes any 16-bit code; whether the protocol knows it is not checked.
    auto verdict = [](std::uint16_t& field) {
        return [&field](const std::string& option, const std::string& value) {
            field = static_cast<std::uint16_t>(ParseUnsigned(option, value, 65535));
        };
    };
    auto positive_seconds = [](std::int64_t& field) {
        return [&field](const std::string& option, const std::string& value) {
            field = ParseSecondsToMs(option, value);
            // Tested after rounding, so "0.0004" is refused just like "0".
            if (field <= 0) {
                throw std::invalid_argument(option + " must be positive");
            }
        };
    };
    auto positive_count = [](std::uint64_t& field) {
        return [&field](const std::string& option, const std::string& value) {
            field = ParseUnsigned(option, value, 1'000'000);
            // ParseUnsigned accepts 0, so the lower bound needs this separate test; the upper one
            // is a million.
            if (field == 0) {
                throw std::invalid_argument(option + " must be positive");
            }
        };
    };
    using Setter = std::function<void(const std::string&, const std::string&)>;
    // A name in this table always takes a value, either after "=" or from the next argument. A new
    // entry also needs a line in ReceiverUsage, which is not built from the tables.
    const std::map<std::string, Setter> with_value = {
        {"--bind", text(options.bind_address)},
        {"--discovery-port", port(options.discovery_port)},
        {"--cast-port", port(options.cast_port)},
        {"--tls-port", port(options.tls_cast_port)},
        {"--control-port", port(options.control_port)},
        {"--name", text(options.name)},
        {"--state-dir", text(options.state_dir)},
        {"--inbox", text(options.inbox_dir)},
        {"--record", text(options.record_path)},
        {"--events", text(options.events_path)},
        {"--send-input", text(options.send_input_path)},
        {"--capabilities",
         [&options](const std::string& option, const std::string& value) {
             // The mask may use all 64 bits and can be given in hexadecimal, as the usage text
             // shows it.
             options.capabilities = ParseUnsigned(option, value, UINT64_MAX);
         }},
        {"--ping-interval", positive_seconds(options.ping_interval_ms)},
        {"--view-fps",
         [&options](const std::string& option, const std::string& value) {
             options.view_frames_per_second = ParseUnsigned(option, value, 60);
             if (options.view_frames_per_second == 0) {
                 throw std::invalid_argument(option + " takes 1 to 60");
             }
         }},
        {"--handshake-timeout", positive_seconds(options.handshake_timeout_ms)},
        {"--inbound-timeout", positive_seconds(options.inbound_timeout_ms)},
        {"--max-sessions", positive_count(options.max_sessions_per_port)},
        {"--max-sessions-per-peer", positive_count(options.max_sessions_per_peer)},
        {"--inbox-quota",
         [&options](const std::string& option, const std::string& value) {
             // Given in MiB and kept in bytes: 2048 becomes 2048 << 20 = 2,147,483,648. Limiting
             // the input to UINT64_MAX >> 20 keeps the shift from pushing bits out at the top. 0
             // is accepted.
             options.inbox_quota_bytes = ParseUnsigned(option, value, UINT64_MAX >> 20) << 20;
         }},
        {"--hello-reply",
         [&faults](const std::string& option, const std::string& value) {
             if (value == "ack") {
                 faults.hello_reply = HelloReply::kAck;
             } else if (value == "error") {
                 faults.hello_reply = HelloReply::kError;
             } else if (value == "start-ack") {
                 faults.hello_reply = HelloReply::kStartAck;
             } else {
                 throw std::invalid_argument(option + " takes ack, error or start-ack");
             }
         }},
        {"--stop-after", session_fault(SessionFault::kStop)},
        {"--error-after", session_fault(SessionFault::kError)},
        {"--silent-after", session_fault(SessionFault::kSilent)},
        {"--drop-after", session_fault(SessionFault::kDrop)},
        {"--reply-delay",
         [&faults](const std::string& option, const std::string& value) {
             // Zero is allowed here, unlike for the intervals and timeouts that use
             // positive_seconds.
             faults.reply_delay_ms = ParseSecondsToMs(option, value);
         }},
        {"--offer-verdict", verdict(faults.offer_verdict)},
        {"--complete-verdict", verdict(faults.complete_verdict)},
    };
    // Flags take no value and only ever switch one way, so repeating one changes nothing and none
    // of them can be undone later on the same command line.
    const std::map<std::string, std::function<void()>> flags = {
        {"--no-tls", [&options] { options.tls = false; }},
        {"--no-advertise-fingerprint", [&options] { options.advertise_fingerprint = false; }},
        {"--print-fingerprint", [&options] { options.print_fingerprint = true; }},
        {"--decode", [&options] { options.decode = true; }},
        {"--show", [&options] { options.show = true; }},
        {"--fullscreen", [&options] { options.fullscreen = true; }},
        {"--install-autostart", [&options] { options.install_autostart = true; }},
        {"--no-status", [&options] { options.status_line = false; }},
        {"--verbose", [&options] { options.verbose = true; }},
        {"--request-client-cert", [&faults] { faults.request_client_certificate = true; }},
        {"--renegotiate", [&faults] { faults.request_renegotiation = true; }},
        {"--help", [&options] { options.help = true; }},
        {"-h", [&options] { options.help = true; }},
    };
    for (std::size_t i = 0; i < args.size(); ++i) {
        std::string option = args[i];
        std::string value;
        bool has_inline_value = false;
        // Only arguments that begin with "--" are split, and at the first "=", so "--name=a=b"
        // gives the value "a=b". "--name=" gives an empty value, which still counts as given.
        if (const auto equals = option.find('=');
            option.rfind("--", 0) == 0 && equals != std::string::npos) {
            value = option.substr(equals + 1);
            option = option.substr(0, equals);
            has_inline_value = true;
        }
        // A flag with an inline value is not matched here and is not in the other table either, so
        // "--show=1" ends as an unknown option.
        if (const auto flag = flags.find(option); flag != flags.end() && !has_inline_value) {
            flag->second();
            continue;
        }
        const auto setter = with_value.find(option);
        if (setter == with_value.end()) {
            throw std::invalid_argument("unknown option " + option);
        }
        if (!has_inline_value) {
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(option + " needs a value");
            }
            // The next argument is taken as it stands, even when it looks like an option: "--name
            // --show" sets the name to "--show". Advancing `i` keeps the loop from reading it a
            // second time.
            value = args[++i];
        }
        setter->second(option, value);
    }
    // An empty string means "not given", so "--state-dir=" gets the default too.
    if (options.state_dir.empty()) {
        options.state_dir = DefaultStateDir();
    }
    // Must follow the state_dir default, because the path is built on it: "--state-dir data"
    // without --inbox gives "data/inbox".
    if (options.inbox_dir.empty()) {
        options.inbox_dir = options.state_dir + "/inbox";
    }
    // Checked after the loop so that --fullscreen may come before --show.
    if (options.fullscreen && !options.show) {
        throw std::invalid_argument("--fullscreen needs --show");
    }
    // --no-tls wins over --tls-port and --control-port wherever they stand, because those
    // listeners need the identity that is not loaded without TLS. With no fingerprint to announce,
    // that is switched off as well.
    if (!options.tls) {
        options.tls_cast_port = 0;
        options.control_port = 0;
        options.advertise_fingerprint = false;
    }
    return options;
}

// The defaults in parentheses are plain text, so changing one in the code means changing it here
// by hand. The string is a literal, so the pointer stays valid for the whole run.
const char* ReceiverUsage() {
    return "usage: quillora-receiver [options]   (see tools/receiver/README.md)\n"
           "  --bind ADDR              address of every listener (0.0.0.0)\n"
           "  --discovery-port N       UDP discovery answers (48200, 0 = off)\n"
           "  --cast-port N            plain cast link (48210, 0 = off)\n"
           "  --tls-port N             TLS cast link (48211, 0 = off)\n"
           "  --control-port N         TLS control channel (48212, 0 = off)\n"
           "  --name TEXT              name announced on discovery\n"
           "  --state-dir DIR          TLS identity (default ~/.local/state/quillora-receiver)\n"
           "  --inbox DIR              where received content is stored (<state-dir>/inbox)\n"
           "  --no-tls                 plain cast link only, no identity\n"
           "  --no-advertise-fingerprint\n"
           "  --capabilities MASK      HELLO_ACK capabilities (0x890)\n"
           "  --print-fingerprint      print the certificate fingerprint and exit\n"
           "  --record FILE.mkv        remux the received cast into Matroska\n"
           "  --events FILE            one JSON line per event\n"
           "  --send-input FILE        timed reverse-input events (JSON lines) to play\n"
           "  --decode                 decode received video, log latency and mean luma\n"
           "  --show                   show the cast in a window (and play its sound)\n"
           "  --fullscreen             with --show: the window fills the screen\n"
           "  --install-autostart      start `--show --fullscreen` and the other options\n"
           "                           at login, then exit\n"
           "  --no-status              no live status line on stderr\n"
           "  --verbose                developers' diagnostics on stderr\n"
           "  --ping-interval SECONDS  keep-alive interval (2)\n"
           "  --view-fps N             screen-view pictures per second, 1 to 60 (15)\n"
           "  --handshake-timeout S    connection to HELLO, TLS included (10)\n"
           "  --inbound-timeout S      longest silence of a sender after HELLO (10)\n"
           "  --max-sessions N         sessions at once on one port (64)\n"
           "  --max-sessions-per-peer N  sessions at once from one address (16)\n"
           "  --inbox-quota MIB        what the inbox may hold (2048)\n"
           "fault injection:\n"
           "  --hello-reply ack|error|start-ack\n"
           "  --stop-after S | --error-after S | --silent-after S | --drop-after S\n"
           "  --reply-delay S          delay handshake answers and verdicts\n"
           "  --offer-verdict CODE     --complete-verdict CODE\n"
           "  --request-client-cert    --renegotiate\n";
}

}  // namespace nimbrel::receiver
