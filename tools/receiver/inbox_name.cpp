/*
 * Builds a plain file name from a sender's display name and extension: last path component,
 * cleaned characters, trimmed ends, limited length, fallback name, then extension. The result is
 * never empty and holds no slash or backslash.
 */
#include "inbox_name.h"

#include <cctype>

namespace nimbrel::receiver {
namespace {

// Counted in bytes, not characters. The extension is added after the cut, so a result can reach
// 180 + 1 + 16 = 197 bytes.
constexpr std::size_t kMaxNameBytes = 180;
constexpr std::size_t kMaxExtensionBytes = 16;

// Drops a trailing partial UTF-8 sequence left by cutting at a byte count.
void TrimPartialUtf8(std::string& text) {
    std::size_t i = text.size();
    while (i > 0 && (static_cast<unsigned char>(text[i - 1]) & 0xC0) == 0x80) {
        --i;
    }
    // Finds the lead byte of the last character and compares its full length with what is left: E2
    // 82 is two bytes of three, so both go.
    if (i > 0 && static_cast<unsigned char>(text[i - 1]) >= 0xC0) {
        const unsigned char lead = static_cast<unsigned char>(text[i - 1]);
        const std::size_t expected = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
        if (text.size() - (i - 1) < expected) {
            text.resize(i - 1);
        }
    }
}

}  // namespace

std::string InboxFileName(std::string_view display_name, std::string_view extension,
                          std::uint32_t content_id) {
    // Only the last path component counts, whichever separator the sender used.
    const auto slash = display_name.find_last_of("/\\");
    if (slash != std::string_view::npos) {
        display_name.remove_prefix(slash + 1);
    }
    std::string name;
    for (const char c : display_name) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F || c == ':') {
            continue;
        }
        name += c;
    }
    // Leading dots go too, so ".profile" becomes "profile", and ".." becomes empty and gets the
    // fallback name.
    const auto first = name.find_first_not_of(". ");
    name = first == std::string::npos ? std::string() : name.substr(first);
    while (!name.empty() && (name.back() == ' ' || name.back() == '.')) {
        name.pop_back();
    }
    if (name.size() > kMaxNameBytes) {
        name.resize(kMaxNameBytes);
        TrimPartialUtf8(name);
    }
    if (name.empty()) {
        name = "item-" + std::to_string(content_id);
    }
    std::string clean_extension;
    for (const char c : extension) {
        if (std::isalnum(static_cast<unsigned char>(c)) &&
            clean_extension.size() < kMaxExtensionBytes) {
            clean_extension += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    // A dot anywhere in the name counts as an extension: "photo" with "JPG" gives "photo.jpg",
    // while "a.txt" stays as it is.
    if (!clean_extension.empty() && name.find('.') == std::string::npos) {
        name += "." + clean_extension;
    }
    return name;
}

}  // namespace nimbrel::receiver
