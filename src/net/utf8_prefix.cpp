/*
 * Cuts text to a byte limit, stepping back over continuation bytes: "aé" (61 C3 A9) limited to 2
 * gives "a".
 */
#include "net/utf8_prefix.h"

namespace nimbrel {

std::string Utf8Prefix(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) {
        return std::string(text);
    }
    // text[max_bytes] exists here, because shorter texts have already returned.
    std::size_t cut = max_bytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) {
        --cut;
    }
    return std::string(text.substr(0, cut));
}

}  // namespace nimbrel
