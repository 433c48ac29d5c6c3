// The lines `quillora-cast view` reads on standard input to operate the
// receiver: "key NAME", "key GROUP CODE", "tap X Y", "press X Y", "move X Y",
// "release X Y", "text TEXT", "quit". Blank lines and lines starting with # are
// nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "protocol/view_messages.h"

namespace nimbrel::cast_cli {

struct ViewNothing {
    bool operator==(const ViewNothing&) const = default;
};
struct ViewQuit {
    bool operator==(const ViewQuit&) const = default;
};
// A press followed by a release.
struct ViewKeyInput {
    protocol::ViewKey key;
    bool operator==(const ViewKeyInput&) const = default;
};
struct ViewPointerInput {
    protocol::PointerAction action = protocol::PointerAction::kMove;
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const ViewPointerInput&) const = default;
};
// A press followed by a release at the same point.
struct ViewTapInput {
    std::uint16_t x = 0;
    std::uint16_t y = 0;
    bool operator==(const ViewTapInput&) const = default;
};
// Typed one character per message.
struct ViewTextInput {
    std::string text;
    bool operator==(const ViewTextInput&) const = default;
};

using ViewInput = std::variant<ViewNothing, ViewQuit, ViewKeyInput, ViewPointerInput, ViewTapInput,
                               ViewTextInput>;

// Throws std::invalid_argument naming what is wrong with the line.
ViewInput ParseViewInput(std::string_view line);

// The UTF-8 characters of text, each as its own string; a broken sequence is
// cut into single bytes rather than dropped.
std::vector<std::string> SplitUtf8Characters(std::string_view text);

}  // namespace nimbrel::cast_cli
