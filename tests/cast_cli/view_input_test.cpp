// The input lines of `quillora-cast view` and the split of typed text into
// the one-character messages receivers expect.
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/cast_cli/view_input.h"

namespace nimbrel::cast_cli {
namespace {

using protocol::PointerAction;

// ParseViewInput turns one line into one of several input kinds, which compare by value, or throws
// std::invalid_argument; SplitUtf8Characters then concerns the text such a line can carry. Spaces
// before a command and a line ending after it are ignored, but text keeps its trailing space,
// since that was typed too. Numbers may be decimal or hexadecimal: 0x10 gives group 16. Blank
// lines and comments are valid and yield ViewNothing, so a script of inputs can contain them.
TEST(ViewInputTest, ParsesEachKindOfLine) {
    struct Case {
        const char* line;
        ViewInput expected;
    };
    const Case cases[] = {
        {"", ViewNothing{}},
        {"   # a comment", ViewNothing{}},
        {"quit", ViewQuit{}},
        {"key ok", ViewKeyInput{protocol::kViewKeyOk}},
        {"key page-down\r\n", ViewKeyInput{protocol::kViewKeyPageDown}},
        {"  key 0x10 2", ViewKeyInput{{16, 2}}},
        {"key 255 0", ViewKeyInput{{255, 0}}},
        {"tap 32768 100", ViewTapInput{32768, 100}},
        {"press 0 65535", ViewPointerInput{PointerAction::kPress, 0, 65535}},
        {"move 1 2", ViewPointerInput{PointerAction::kMove, 1, 2}},
        {"release 3 4", ViewPointerInput{PointerAction::kRelease, 3, 4}},
        {"text hello world ", ViewTextInput{"hello world "}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(ParseViewInput(c.line), c.expected);
    }
}

TEST(ViewInputTest, RefusesMalformedLines) {
    struct Case {
        const char* line;
        const char* reason;
    };
    // 256 and 65536 are one past the largest key group and coordinate. "quit now" is refused as a
    // whole line because quit takes no arguments, so the message quotes all of it.
    const Case cases[] = {
        {"key", "expected key NAME or key GROUP CODE"},
        {"key enter", "unknown key \"enter\""},
        {"key 256 1", "key group must be a number from 0 to 255"},
        {"key 1 -1", "key code must be a number from 0 to 255"},
        {"tap 1", "expected tap X Y"},
        {"move 65536 0", "X must be a number from 0 to 65535"},
        {"press 0 y", "Y must be a number from 0 to 65535"},
        {"text ", "text is empty"},
        {"quit now", "unknown input \"quit now\""},
        {"jump", "unknown input \"jump\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        try {
            ParseViewInput(c.line);
            ADD_FAILURE() << "accepted";
        } catch (const std::invalid_argument& error) {
            // The whole message must match, not just a part of it.
            EXPECT_EQ(std::string(error.what()), c.reason);
        }
    }
}

TEST(ViewInputTest, SplitsTextIntoWholeCharacters) {
    struct Case {
        std::string text;
        std::vector<std::string> characters;
    };
    // The first byte of a UTF-8 character announces its length: C3 starts two bytes, E4 three and
    // F0 four. In "\xC3(" the bracket is no continuation byte, so C3 stands alone and the bracket
    // remains a character of its own.
    const Case cases[] = {
        {"ab", {"a", "b"}},
        {"\xC3\xA9t\xC3\xA9", {"\xC3\xA9", "t", "\xC3\xA9"}},
        {"\xE4\xBD\xA0\xF0\x9F\x98\x80", {"\xE4\xBD\xA0", "\xF0\x9F\x98\x80"}},
        // A cut or broken sequence falls apart into bytes; nothing is lost.
        {"a\xE4\xBD", {"a", "\xE4", "\xBD"}},
        {"\xC3(", {"\xC3", "("}},
        {"\xFF", {"\xFF"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SplitUtf8Characters(c.text), c.characters);
    }
}

}  // namespace
}  // namespace nimbrel::cast_cli
