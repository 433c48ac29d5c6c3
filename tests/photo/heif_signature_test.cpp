/*
 * Feeds small handmade file headers to the HEIF check, covering major and compatible brands, other
 * formats and truncated input.
 */
#include "platform/linux/heif_signature.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace nimbrel {
namespace {

// Prefixes a four-byte big-endian size that counts itself: "ftypmif1" plus four zero bytes is 12,
// so the size is 16. Only the last byte is filled in, so boxes must stay short.
std::string Box(const std::string& brands_after_size) {
    const std::size_t size = 4 + brands_after_size.size();
    return std::string{0, 0, 0, static_cast<char>(size)} + brands_after_size;
}

struct SignatureCase {
    const char* name;
    std::string bytes;
    bool heif;
};

TEST(LooksLikeHeif, RecognisesHeifBrandsInTheFileTypeBox) {
    // The four zero bytes after the major brand are the minor version; compatible brands follow.
    // In "brand past the box end" the box declares 16 bytes, so the "heic" behind it must not
    // count.
    const SignatureCase cases[] = {
        {"HEIC major brand", Box(std::string("ftypheic") + std::string(4, '\0') + "mif1heic"),
         true},
        {"generic HEIF", Box(std::string("ftypmif1") + std::string(4, '\0')), true},
        {"AVIF", Box(std::string("ftypavif") + std::string(4, '\0')), true},
        {"compatible brand only", Box(std::string("ftypxxxx") + std::string(4, '\0') + "heic"),
         true},
        {"MP4 video", Box(std::string("ftypisom") + std::string(4, '\0') + "mp41"), false},
        {"brand past the box end",
         Box(std::string("ftypisom") + std::string(4, '\0')) + "heic" + std::string(8, '\0'),
         false},
        {"JPEG", std::string("\xFF\xD8\xFF\xE0\0\x10JFIF\0\x01\x01\0", 14), false},
        {"too short",
         std::string("\0\0\0\x0c"
                     "ftyphei",
                     11),
         false},
    };
    for (const auto& c : cases) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(c.bytes.data());
        EXPECT_EQ(LooksLikeHeif(bytes, c.bytes.size()), c.heif) << c.name;
    }
}

}  // namespace
}  // namespace nimbrel
