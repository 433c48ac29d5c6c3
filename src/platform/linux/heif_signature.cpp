#include "platform/linux/heif_signature.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

namespace nimbrel {

namespace {

constexpr std::array<std::string_view, 12> kHeifBrands = {
    "heic", "heix", "hevc", "hevx", "heim", "heis", "hevm", "hevs", "mif1", "msf1", "avif", "avis"};

bool IsHeifBrand(const std::uint8_t* brand) {
    const std::string_view name(reinterpret_cast<const char*>(brand), 4);
    return std::find(kHeifBrands.begin(), kHeifBrands.end(), name) != kHeifBrands.end();
}

std::uint32_t BigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

}  // namespace

// The file starts with an "ftyp" box: 32-bit box size, "ftyp", the major brand, a minor
// version, then compatible brands up to the end of the box.
bool LooksLikeHeif(const std::uint8_t* bytes, std::size_t size) {
    if (size < 12 || std::memcmp(bytes + 4, "ftyp", 4) != 0) {
        return false;
    }
    if (IsHeifBrand(bytes + 8)) {
        return true;
    }
    const std::size_t box_end = std::min<std::size_t>(BigEndian32(bytes), size);
    for (std::size_t offset = 16; offset + 4 <= box_end; offset += 4) {
        if (IsHeifBrand(bytes + offset)) {
            return true;
        }
    }
    return false;
}

}  // namespace nimbrel
