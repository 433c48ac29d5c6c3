/*
 * Turns the command-line arguments into a CliOptions, or throws std::invalid_argument with a
 * message for the user. ParseCliOptions names the command from the first argument, then walks the
 * rest once, storing option values as it meets them and setting positional arguments aside.
 * TakePositionals checks and stores those at the end, when the command's expected shape can be
 * applied to the full list. ParseHostPort is the one place that splits a host from a port. Nothing
 * here opens a file or contacts a host, so a well-formed name can still fail later.
 */
#include "app/cast_cli/cli_options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <map>
#include <stdexcept>

namespace nimbrel::cast_cli {
namespace {

// Accepts plain decimal text within min and max, both included. `what` opens the error message, as
// in "port must be a number from 1 to 65535".
std::uint64_t ParseNumber(const std::string& what, std::string_view text, std::uint64_t min,
                          std::uint64_t max) {
    // strtoull needs a terminating NUL, which a string_view into a longer text does not have.
    const std::string copy(text);
    char* end = nullptr;
    // strtoull sets errno on overflow but never clears it, so an old error would reject a good
    // number.
    errno = 0;
    const unsigned long long value = std::strtoull(copy.c_str(), &end, 10);
    // The sign is checked by hand because strtoull accepts "-1" and wraps it to a huge value. The
    // test of *end rejects trailing text such as "80x".
    if (copy.empty() || copy[0] == '-' || copy[0] == '+' || errno != 0 || *end != '\0' ||
        value < min || value > max) {
        throw std::invalid_argument(what + " must be a number from " + std::to_string(min) +
                                    " to " + std::to_string(max));
    }
    return value;
}

// Fractions are allowed and rounded to the nearest millisecond: "1.5" gives 1500 and "0.0126"
// gives 13.
std::chrono::milliseconds ParseSeconds(const std::string& option, const std::string& text) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // strtod also reads "inf" and "nan", which isfinite turns away. The upper bound of 31,536,000
    // keeps the product far inside the range of llround.
    if (text.empty() || *end != '\0' || !std::isfinite(seconds) || seconds <= 0 ||
        seconds > 31'536'000) {
        throw std::invalid_argument(option + " needs a positive number of seconds");
    }
    return std::chrono::milliseconds(std::llround(seconds * 1000.0));
}

std::uint8_t ParseQuality(const std::string& text) {
    static const std::map<std::string, std::uint8_t> kQualities = {
        {"smooth", 0}, {"balanced", 1}, {"ultra", 2}};
    // The match is exact and case-sensitive, so "Ultra" is refused.
    const auto found = kQualities.find(text);
    if (found == kQualities.end()) {
        throw std::invalid_argument("--quality must be smooth, balanced or ultra");
    }
    return found->second;
}

// Looks up the exact command word. The flags --help and -h are not in the table; ParseCliOptions
// handles them itself.
CliCommand CommandNamed(const std::string& name) {
    static const std::map<std::string, CliCommand> kCommands = {
        {"discover", CliCommand::kDiscover},
        {"cast", CliCommand::kCast},
        {"send-photo", CliCommand::kSendPhoto},
        {"send-document", CliCommand::kSendDocument},
        {"view", CliCommand::kView},
        {"forget", CliCommand::kForget},
        {"help", CliCommand::kHelp}};
    const auto found = kCommands.find(name);
    if (found == kCommands.end()) {
        throw std::invalid_argument("unknown command \"" + name + "\"");
    }
    return found->second;
}

// Returns quietly when the command is in `allowed`, else throws. `which` is the same list in words
// for the message, so the two must be changed together.
void RequireCommand(const std::string& option, CliCommand actual,
                    std::initializer_list<CliCommand> allowed, const char* which) {
    for (const CliCommand command : allowed) {
        if (command == actual) {
            return;
        }
    }
    throw std::invalid_argument(option + " is only for " + which);
}

// Checks the number of positional arguments before indexing them, then stores them where the
// command expects them. Only cast and forget pass their host through ParseHostPort; the other
// commands keep it exactly as typed.
void TakePositionals(CliOptions& options, const std::vector<std::string>& positionals) {
    auto require_count = [&](std::size_t count, const char* shape) {
        if (positionals.size() != count) {
            throw std::invalid_argument(std::string("expected ") + shape);
        }
    };
    switch (options.command) {
        case CliCommand::kHelp:
            return;
        case CliCommand::kDiscover:
            // Any number of hosts is fine, including none, but an empty one is refused.
            for (const std::string& host : positionals) {
                if (host.empty()) {
                    throw std::invalid_argument("host is empty");
                }
            }
            options.discover_hosts = positionals;
            return;
        case CliCommand::kCast: {
            require_count(1, "cast HOST[:PORT]");
            HostPort target = ParseHostPort(positionals[0]);
            options.host = std::move(target.host);
            // Without a port in the argument, the default already in options stays: "box:5000"
            // sets 5000, while "box" leaves it alone.
            options.port = target.port.value_or(options.port);
            return;
        }
        case CliCommand::kSendPhoto:
        case CliCommand::kSendDocument:
            require_count(2, options.command == CliCommand::kSendPhoto ? "send-photo HOST FILE"
                                                                       : "send-document HOST FILE");
            options.host = positionals[0];
            options.file = positionals[1];
            if (options.host.empty() || options.file.empty()) {
                throw std::invalid_argument("host and file must not be empty");
            }
            return;
        case CliCommand::kView:
            require_count(1, "view HOST");
            options.host = positionals[0];
            if (options.host.empty()) {
                throw std::invalid_argument("host is empty");
            }
            return;
        case CliCommand::kForget: {
            // Pins are kept per host, as cast names it: "[v6]" is the bare address.
            require_count(1, "forget HOST");
            HostPort target = ParseHostPort(positionals[0]);
            // Refused rather than ignored, so that nobody takes "forget box:5000" to concern that
            // port only.
            if (target.port) {
                throw std::invalid_argument("forget takes a host without a port");
            }
            options.host = std::move(target.host);
            return;
        }
    }
}

}  // namespace

// Reads three forms. "box:5000" gives host box and port 5000; "[fe80::1]:5000" gives host fe80::1
// and port 5000; "fe80::1" has more than one colon, so the whole text is the host. The port stays
// unset when none is given, which lets callers tell that from an explicit one.
HostPort ParseHostPort(std::string_view text) {
    HostPort result;
    std::string_view port_text;
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            throw std::invalid_argument("missing ] in \"" + std::string(text) + "\"");
        }
        // The host starts at index 1, so its length is close - 1: in "[::1]" the bracket closes at
        // 4 and three characters remain.
        result.host = std::string(text.substr(1, close - 1));
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                throw std::invalid_argument("unexpected text after ] in \"" + std::string(text) +
                                            "\"");
            }
            port_text = rest.substr(1);
            // Checked here because an empty port_text further down means that no port was given,
            // and "[::1]:" would pass as such.
            if (port_text.empty()) {
                throw std::invalid_argument("port is empty");
            }
        }
    } else if (const auto colon = text.find(':');
               colon != std::string_view::npos &&
               text.find(':', colon + 1) == std::string_view::npos) {
        // Exactly one colon, so it can only separate host and port.
        result.host = std::string(text.substr(0, colon));
        port_text = text.substr(colon + 1);
        if (port_text.empty()) {
            throw std::invalid_argument("port is empty");
        }
    } else {
        // No colon, or several. A bare IPv6 address cannot carry a port, since its last group
        // would look the same; that is what the brackets are for.
        result.host = std::string(text);
    }
    // Catches "", ":5000" and "[]:5000" alike.
    if (result.host.empty()) {
        throw std::invalid_argument("host is empty");
    }
    if (!port_text.empty()) {
        // The range makes the narrowing lossless and excludes port 0.
        result.port = static_cast<std::uint16_t>(ParseNumber("port", port_text, 1, 65535));
    }
    return result;
}

// Expects the arguments without the program name, so args[0] must be the command or a help flag;
// "--verbose cast box" fails as an unknown command. After it, options and positional arguments may
// be mixed in any order, and a repeated option keeps its last value.
CliOptions ParseCliOptions(const std::vector<std::string>& args) {
    CliOptions options;
    if (args.empty()) {
        throw std::invalid_argument("no command given");
    }
    if (args[0] == "--help" || args[0] == "-h") {
        return options;
    }
    options.command = CommandNamed(args[0]);
    const CliCommand command = options.command;
    using enum CliCommand;

    std::vector<std::string> positionals;
    bool options_ended = false;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // An empty argument counts as positional, which also keeps arg[0] from being read on it;
        // TakePositionals can then say what is empty. After "--", even a file called "-x.jpg" is
        // taken as a name.
        if (options_ended || arg.empty() || arg[0] != '-' || arg == "-") {
            positionals.push_back(arg);
            continue;
        }
        if (arg == "--") {
            options_ended = true;
            continue;
        }
        // Returns before the remaining arguments and the positional count are checked, so "cast
        // --help" works without a host. A bad option placed earlier has already thrown.
        if (arg == "--help" || arg == "-h") {
            options.command = kHelp;
            return options;
        }
        // Moves i on, so the loop does not see the value again as an argument of its own. The next
        // argument is taken even if it starts with "-": "--duration -5" reaches ParseSeconds and
        // is refused there.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= args.size()) {
                throw std::invalid_argument(arg + " needs a value");
            }
            return args[++i];
        };
        SenderCastOptions& cast = options.cast_options;
        if (arg == "--verbose") {
            options.verbose = true;
        } else if (arg == "--display") {
            // Runs before value(), so "view --display" complains about the wrong command, not
            // about a missing number.
            RequireCommand(arg, command, {kCast}, "cast");
            // Only the range is checked here; CheckDisplay compares the index with the displays
            // that exist.
            options.display_index =
                static_cast<std::uint32_t>(ParseNumber("--display", value(), 0, 255));
        } else if (arg == "--quality") {
            RequireCommand(arg, command, {kCast}, "cast");
            cast.quality = ParseQuality(value());
        } else if (arg == "--no-audio") {
            RequireCommand(arg, command, {kCast}, "cast");
            // These flags can only switch a feature off; without them the defaults of
            // SenderCastOptions stand.
            cast.audio = 0;
        } else if (arg == "--no-touch") {
            RequireCommand(arg, command, {kCast}, "cast");
            cast.touch_control = 0;
        } else if (arg == "--no-reconnect") {
            RequireCommand(arg, command, {kCast}, "cast");
            cast.auto_reconnect = 0;
        } else if (arg == "--duration") {
            RequireCommand(arg, command, {kCast, kView}, "cast and view");
            // Stays unset when the option is absent, and RunCast then sets no deadline.
            options.duration = ParseSeconds(arg, value());
        } else {
            throw std::invalid_argument("unknown option " + arg);
        }
    }
    // Comes after the loop, so an unknown option is reported before a wrong number of arguments.
    TakePositionals(options, positionals);
    return options;
}

// Returns a string literal, which the caller must not free. The port, quality names, options and
// their commands are written out by hand, so a change to the parser or its defaults needs the same
// change here.
const char* CastUsage() {
    return R"(Usage: quillora-cast COMMAND [ARGUMENTS]

Commands:
  discover [HOST ...]      find receivers by broadcast and by asking each HOST
                           directly; one line per receiver:
                           name, host, port, TLS port, fingerprint (TAB-separated)
  cast HOST[:PORT]         cast this PC's screen and sound (PORT: the receiver's
                           casting port, 48210 unless given)
      --display N          display to cast (0 = first; see the "display" lines)
      --quality Q          smooth, balanced (default) or ultra
      --no-audio           video only
      --no-touch           ignore the receiver's touch and key events
      --no-reconnect       end the cast at the first connection loss
      --duration SECONDS   stop after this long (default: until Ctrl-C)
  send-photo HOST FILE     show a photo on the receiver (re-encoded as JPEG)
  send-document HOST FILE  open a document on the receiver
  view HOST                show what arrives from the receiver's own screen
      --duration SECONDS   stop after this long (default: until Ctrl-C)
                           Lines on standard input operate the receiver:
                             key NAME | key GROUP CODE   press and release a key
                                   (NAME: up down left right ok back home menu
                                   volume-up volume-down backspace page-up page-down)
                             tap X Y | press X Y | move X Y | release X Y
                                   pointer at X, Y (0-65535 across the picture)
                             text TEXT   type the text
                             quit        end the view
  forget HOST              stop trusting the certificate pinned for HOST, for a
                           receiver whose certificate really changed; the next
                           connection pins the one it presents
  help                     this text

--verbose after any command adds the developers' diagnostics on standard error.
Each status change is printed as one line. Ctrl-C or SIGTERM stops cleanly.
Exit status: 0 done, 1 the cast, transfer, view or forget failed, 2 bad command line.
Pinned receivers, preferences and history live in $XDG_DATA_HOME/Quillora
(else ~/.local/share/Quillora).
)";
}

}  // namespace nimbrel::cast_cli
