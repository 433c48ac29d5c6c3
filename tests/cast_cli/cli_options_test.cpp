// quillora-cast's command line: what each accepted form means, and that every
// malformed one is refused with a reason.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/cast_cli/cli_options.h"

namespace nimbrel::cast_cli {
namespace {

using namespace std::chrono_literals;

// The tests pass argument lists to ParseCliOptions, or one address to ParseHostPort, and compare
// the resulting fields; malformed lists must end in std::invalid_argument with a telling reason.
// Words builds such a list from a line as it would be typed, splitting at single spaces. It knows
// no quoting, and two spaces in a row yield an empty word, so arguments that contain spaces or are
// empty are written as explicit lists instead.
std::vector<std::string> Words(const std::string& line) {
    std::vector<std::string> words;
    std::size_t at = 0;
    while (at < line.size()) {
        const std::size_t end = line.find(' ', at);
        // For the last word end is npos, and substr cuts the oversized length down to what is left
        // of the line.
        words.push_back(line.substr(at, end - at));
        // npos needs its own branch: npos + 1 wraps to 0 and the loop would start over without
        // end.
        at = end == std::string::npos ? line.size() : end + 1;
    }
    return words;
}

TEST(CliOptionsTest, CastTakesTheTargetAndEveryOption) {
    const CliOptions options = ParseCliOptions(
        Words("cast 127.0.0.9:5000 --display 2 --quality ultra --no-audio --no-touch "
              "--no-reconnect --duration 2.5"));
    EXPECT_EQ(options.command, CliCommand::kCast);
    EXPECT_EQ(options.host, "127.0.0.9");
    EXPECT_EQ(options.port, 5000);
    EXPECT_EQ(options.display_index, 2u);
    EXPECT_EQ(options.cast_options, (SenderCastOptions{2, 0, 1, 0, 0}));
    // Fractions of a second are kept: 2.5 becomes 2500 milliseconds.
    EXPECT_EQ(options.duration, 2500ms);
}

TEST(CliOptionsTest, CastDefaultsToEverythingOnAndThePlainCastPort) {
    const CliOptions options = ParseCliOptions(Words("cast room-3.local"));
    EXPECT_EQ(options.host, "room-3.local");
    EXPECT_EQ(options.port, 48210);
    EXPECT_EQ(options.display_index, 0u);
    // Compared with a default-constructed value, so the command line has no second set of defaults
    // that could drift from the struct's own.
    EXPECT_EQ(options.cast_options, SenderCastOptions{});
    // No duration is an absent value and not zero, which the parser refuses as an argument.
    EXPECT_FALSE(options.duration.has_value());
}

TEST(CliOptionsTest, DiscoverContentViewAndForgetCommands) {
    CliOptions options = ParseCliOptions(Words("discover 127.0.0.2 room-3"));
    EXPECT_EQ(options.command, CliCommand::kDiscover);
    EXPECT_EQ(options.discover_hosts, (std::vector<std::string>{"127.0.0.2", "room-3"}));

    // Given as a list because the path contains a space, which Words would split.
    options = ParseCliOptions({"send-photo", "127.0.0.2", "/tmp/a b.jpg"});
    EXPECT_EQ(options.command, CliCommand::kSendPhoto);
    EXPECT_EQ(options.host, "127.0.0.2");
    EXPECT_EQ(options.file, "/tmp/a b.jpg");

    // After "--" a leading dash no longer marks an option, so a file name may begin with one.
    options = ParseCliOptions({"send-document", "h", "--", "-report.pdf"});
    EXPECT_EQ(options.command, CliCommand::kSendDocument);
    EXPECT_EQ(options.file, "-report.pdf");

    // Options may also stand before the host; the 3 belongs to --duration and is not taken as the
    // host.
    options = ParseCliOptions({"view", "--duration", "3", "127.0.0.2"});
    EXPECT_EQ(options.command, CliCommand::kView);
    EXPECT_EQ(options.host, "127.0.0.2");
    EXPECT_EQ(options.duration, 3000ms);

    options = ParseCliOptions({"forget", "127.0.0.2"});
    EXPECT_EQ(options.command, CliCommand::kForget);
    EXPECT_EQ(options.host, "127.0.0.2");
    // The brackets are dropped, so both ways of writing the address lead to the same pin.
    EXPECT_EQ(ParseCliOptions({"forget", "[::1]"}).host, "::1");  // as cast keys its pin

    EXPECT_EQ(ParseCliOptions({"--help"}).command, CliCommand::kHelp);
    // Help wins even when the rest of the line is a complete cast command.
    EXPECT_EQ(ParseCliOptions({"cast", "h", "-h"}).command, CliCommand::kHelp);
    // Unlike the other commands, discover is valid without any host and then has an empty list.
    EXPECT_EQ(ParseCliOptions({"discover"}).discover_hosts.size(), 0u);
    EXPECT_TRUE(ParseCliOptions({"view", "--verbose", "127.0.0.2"}).verbose);
    EXPECT_FALSE(ParseCliOptions({"view", "127.0.0.2"}).verbose);
}

TEST(CliOptionsTest, HostAndPortForms) {
    struct Case {
        const char* text;
        const char* host;
        int port;  // -1: none given
    };
    // The ports 1 and 65535 are the ends of the accepted range. An address with several colons and
    // no brackets, such as fe80::1, is taken whole as the host, so an IPv6 address needs brackets
    // to carry a port.
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1", -1}, {"127.0.0.1:48210", "127.0.0.1", 48210},
        {"room:1", "room", 1},          {"[::1]", "::1", -1},
        {"[::1]:65535", "::1", 65535},  {"fe80::1", "fe80::1", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const HostPort parsed = ParseHostPort(c.text);
        EXPECT_EQ(parsed.host, c.host);
        // -1 lies outside the port range, so it cannot be mistaken for a port that was parsed.
        EXPECT_EQ(parsed.port.has_value() ? *parsed.port : -1, c.port);
    }
}

TEST(CliOptionsTest, RefusesMalformedCommandLines) {
    struct Case {
        std::vector<std::string> args;
        // Has to appear somewhere in the error's text; the message may say more around it.
        const char* reason;
    };
    // Ports 0 and 65536 lie just outside the limits. "nan" has a row of its own because many
    // number parsers accept it and it compares false with everything, so a check for "zero or
    // less" alone would let it through.
    const Case cases[] = {
        {{}, "no command given"},
        {{"beam", "h"}, "unknown command \"beam\""},
        {{"cast"}, "expected cast HOST[:PORT]"},
        {{"cast", "a", "b"}, "expected cast HOST[:PORT]"},
        {{"cast", ":48210"}, "host is empty"},
        {{"cast", "h:"}, "port is empty"},
        {{"cast", "h:0"}, "port must be a number from 1 to 65535"},
        {{"cast", "h:65536"}, "port must be a number from 1 to 65535"},
        {{"cast", "h:12x"}, "port must be a number from 1 to 65535"},
        {{"cast", "[::1"}, "missing ]"},
        {{"cast", "[::1]x"}, "unexpected text after ]"},
        {{"cast", "h", "--display"}, "--display needs a value"},
        {{"cast", "h", "--display", "-1"}, "--display must be a number from 0 to 255"},
        {{"cast", "h", "--quality", "best"}, "--quality must be smooth, balanced or ultra"},
        {{"cast", "h", "--duration", "0"}, "--duration needs a positive number of seconds"},
        {{"cast", "h", "--duration", "nan"}, "--duration needs a positive number of seconds"},
        {{"cast", "h", "--fast"}, "unknown option --fast"},
        {{"view", "h", "--display", "1"}, "--display is only for cast"},
        {{"send-photo", "h", "f", "--no-audio"}, "--no-audio is only for cast"},
        {{"discover", "--duration", "1"}, "--duration is only for cast and view"},
        {{"send-photo", "h"}, "expected send-photo HOST FILE"},
        {{"send-document", "h", "a", "b"}, "expected send-document HOST FILE"},
        {{"send-document", "", "a"}, "host and file must not be empty"},
        {{"view"}, "expected view HOST"},
        {{"view", ""}, "host is empty"},
        {{"discover", ""}, "host is empty"},
        {{"forget"}, "expected forget HOST"},
        {{"forget", "h", "g"}, "expected forget HOST"},
        {{"forget", "h:48210"}, "forget takes a host without a port"},
        {{"forget", ""}, "host is empty"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reason);
        try {
            ParseCliOptions(c.args);
            // Reached only when the parser returned normally. The failure is recorded and the loop
            // goes on, so one run shows all the rows that are wrongly accepted.
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            EXPECT_NE(std::string(error.what()).find(c.reason), std::string::npos) << error.what();
        }
    }
}

}  // namespace
}  // namespace nimbrel::cast_cli
