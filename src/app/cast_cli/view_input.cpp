/*
 * Parses one line of viewing input into the ViewInput variant that RunView acts on, and splits
 * text into the characters it sends one by one. The first word selects the parser, except that
 * text is taken from the raw line to keep its spaces. Blank lines and comments become ViewNothing,
 * and a malformed line throws std::invalid_argument with a reason that RunView prints.
 */
#include "app/cast_cli/view_input.h"

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>
#include <stdexcept>

namespace nimbrel::cast_cli {
namespace {

std::uint64_t ParseWord(const std::string& word, std::uint64_t max, const char* what) {
    char* end = nullptr;
    errno = 0;
    // Base 0 lets the prefix choose the base: "31" and "0x1F" both give 31, while "010" is octal
    // and gives 8.
    const unsigned long long value = std::strtoull(word.c_str(), &end, 0);
    // strtoull accepts a minus sign and wraps the value, so "-1" has to be refused by its first
    // character. errno catches overflow, and *end catches trailing text such as the "a" in "12a".
    if (word.empty() || word[0] == '-' || errno != 0 || *end != '\0' || value > max) {
        throw std::invalid_argument(std::string(what) + " must be a number from 0 to " +
                                    std::to_string(max));
    }
    return value;
}

const std::map<std::string, protocol::ViewKey>& KeyNames() {
    static const std::map<std::string, protocol::ViewKey> kNames = {
        {"up", protocol::kViewKeyUp},
        {"down", protocol::kViewKeyDown},
        {"left", protocol::kViewKeyLeft},
        {"right", protocol::kViewKeyRight},
        {"ok", protocol::kViewKeyOk},
        {"back", protocol::kViewKeyBack},
        {"home", protocol::kViewKeyHome},
        {"menu", protocol::kViewKeyMenu},
        {"volume-up", protocol::kViewKeyVolumeUp},
        {"volume-down", protocol::kViewKeyVolumeDown},
        {"backspace", protocol::kViewKeyBackspace},
        {"page-up", protocol::kViewKeyPageUp},
        {"page-down", protocol::kViewKeyPageDown},
    };
    return kNames;
}

ViewInput ParseKey(const std::vector<std::string>& words) {
    if (words.size() == 2) {
        const auto found = KeyNames().find(words[1]);
        if (found == KeyNames().end()) {
            throw std::invalid_argument("unknown key \"" + words[1] + "\"");
        }
        return ViewKeyInput{found->second};
    }
    if (words.size() == 3) {
        // ParseWord limits both numbers to 255, so the casts to one byte lose nothing: "key 1
        // 0x10" gives 1 and 16.
        return ViewKeyInput{{static_cast<std::uint8_t>(ParseWord(words[1], 255, "key group")),
                             static_cast<std::uint8_t>(ParseWord(words[2], 255, "key code"))}};
    }
    throw std::invalid_argument("expected key NAME or key GROUP CODE");
}

ViewInput ParsePointer(const std::vector<std::string>& words) {
    if (words.size() != 3) {
        throw std::invalid_argument("expected " + words[0] + " X Y");
    }
    const auto x = static_cast<std::uint16_t>(ParseWord(words[1], 65535, "X"));
    const auto y = static_cast<std::uint16_t>(ParseWord(words[2], 65535, "Y"));
    if (words[0] == "tap") {
        return ViewTapInput{x, y};
    }
    static const std::map<std::string, protocol::PointerAction> kActions = {
        {"press", protocol::PointerAction::kPress},
        {"move", protocol::PointerAction::kMove},
        {"release", protocol::PointerAction::kRelease}};
    // at() finds each verb that gets here: ParseViewInput passes on only four, and "tap" has
    // returned above.
    return ViewPointerInput{kActions.at(words[0]), x, y};
}

}  // namespace

ViewInput ParseViewInput(std::string_view line) {
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n')) {
        line.remove_suffix(1);
    }
    const auto first = line.find_first_not_of(" \t");
    // "#" starts a comment only as the first character after the blanks; later in a line it is
    // ordinary input.
    if (first == std::string_view::npos || line[first] == '#') {
        return ViewNothing{};
    }
    line.remove_prefix(first);
    // Handled before the split into words, so spaces after the first one survive: "text a  b"
    // yields "a  b" with both spaces. A bare "text" does not match and ends as unknown input.
    if (line.starts_with("text ")) {
        std::string text(line.substr(5));
        if (text.empty()) {
            throw std::invalid_argument("text is empty");
        }
        return ViewTextInput{std::move(text)};
    }
    std::vector<std::string> words;
    std::istringstream in{std::string(line)};
    for (std::string word; in >> word;) {
        words.push_back(word);
    }
    const std::string& verb = words[0];
    // With extra words, as in "quit now", the line falls through to the unknown input error
    // instead of ending the session.
    if (verb == "quit" && words.size() == 1) {
        return ViewQuit{};
    }
    if (verb == "key") {
        return ParseKey(words);
    }
    if (verb == "tap" || verb == "press" || verb == "move" || verb == "release") {
        return ParsePointer(words);
    }
    throw std::invalid_argument("unknown input \"" + std::string(line) + "\"");
}

std::vector<std::string> SplitUtf8Characters(std::string_view text) {
    std::vector<std::string> characters;
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        std::size_t length = 1;
        // The lead byte gives the length: F0 to F4 start four bytes, E0 to EF three and C2 to DF
        // two. Other values, including ASCII and stray continuation bytes, stand alone.
        if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4;
        } else if (lead >= 0xE0) {
            length = lead <= 0xEF ? 3 : 1;
        } else if (lead >= 0xC2) {
            length = 2;
        }
        // The length is checked first, so the loop never reads past the end when the text stops in
        // the middle of a character.
        bool complete = at + length <= text.size();
        for (std::size_t i = 1; complete && i < length; ++i) {
            complete = (static_cast<unsigned char>(text[at + i]) & 0xC0) == 0x80;
        }
        // A broken sequence gives up only its first byte, and the scan resumes at the next. The
        // bytes E2 82 41 become three pieces of one byte each, because 41 is no continuation byte.
        // No byte is dropped, so the pieces joined together equal the input.
        if (!complete) {
            length = 1;
        }
        characters.emplace_back(text.substr(at, length));
        at += length;
    }
    return characters;
}

}  // namespace nimbrel::cast_cli
