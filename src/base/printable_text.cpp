/*
 * Makes text printable by hex-escaping bytes; the two bytes C3 A9 become \xc3\xa9.
 */
#include "base/printable_text.h"

namespace nimbrel {

std::string PrintableText(std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    std::string printable;
    printable.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        // The backslash is escaped as well, so a literal \x41 in the input cannot look like an
        // escaped byte.
        if (byte >= 0x20 && byte < 0x7f && c != '\\') {
            printable += c;
            continue;
        }
        printable += "\\x";
        printable += kHex[byte >> 4];
        printable += kHex[byte & 0x0f];
    }
    return printable;
}

}  // namespace nimbrel
