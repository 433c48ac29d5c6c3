/*
 * Feeds ReadInputScript text from memory and checks both outcomes: a list of events ordered by
 * time, or an invalid_argument whose message names the source and line.
 */
#include "input_script.h"

#include <gtest/gtest.h>

#include <sstream>

namespace nimbrel::receiver {
namespace {

TEST(InputScriptTest, ReadsSortsAndDefaults) {
    std::istringstream in(
        "# comment\n"
        "\n"
        "{\"at_ms\": 200, \"kind\": 7, \"x\": 13}\n"
        "{\"at_ms\": 100, \"kind\": 6, \"wheel\": -3, \"x\": 1, \"y\": 2, \"flags\": 2}\n");
    // The script lists 200 ms before 100 ms, so events[0] comes from the last line; the comment
    // and the blank line yield no event.
    const auto events = ReadInputScript(in, "script");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].at_ms, 100);
    EXPECT_EQ(events[0].event.wheel, -3);
    EXPECT_EQ(events[0].event.flags, 2);
    EXPECT_EQ(events[1].event.kind, 7);
    EXPECT_EQ(events[1].event.x, 13);
    EXPECT_EQ(events[1].event.y, 0);
}

struct BadLine {
    const char* line;
    const char* error;
};

const BadLine kBadLines[] = {
    {"{\"at_ms\": 1, \"kind\": 256}", "script:1: \"kind\" out of range"},
    {"{\"at_ms\": 1, \"x\": -1}", "script:1: \"x\" out of range"},
    {"{\"at_ms\": 1, \"button\": 1}", "script:1: unknown field \"button\""},
    {"{\"at_ms\": \"soon\"}", "script:1: value of \"at_ms\" is not an integer"},
    {"{\"at_ms\": 1", "script:1: expected '}'"},
    {"{\"kind\": 1} extra", "script:1: text after the object"},
};

TEST(InputScriptTest, BadLinesNameTheLine) {
    for (const BadLine& bad : kBadLines) {
        std::istringstream in(bad.line);
        try {
            ReadInputScript(in, "script");
            // Reached when nothing was thrown. An exception of another type leaves the loop and
            // fails the test.
            ADD_FAILURE() << "accepted " << bad.line;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), bad.error);
        }
    }
}

}  // namespace
}  // namespace nimbrel::receiver
