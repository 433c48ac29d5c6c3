/*
 * Makes the images that the photo tests feed to the code under test. Creating a TempFolder starts
 * libvips, so it has to come before the image helpers are used. Those helpers build images in
 * memory, and the save functions turn them into files. Where libvips cannot produce the wanted
 * bytes, such as out-of-range EXIF orientations or a BMP, they are assembled by hand.
 */
#include "photo_fixtures.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

namespace nimbrel::testing {

using vips::VImage;

namespace {

void StartVips() {
    static std::once_flag started;
    // If the start fails, the exception leaves the flag unset, so the next TempFolder tries again.
    std::call_once(started, [] {
        if (VIPS_INIT("photo_tests") != 0) {
            throw std::runtime_error("libvips did not start");
        }
    });
}

void PutLe16(std::ofstream& out, std::uint16_t value) {
    // Splitting the value by hand makes the output independent of the machine's byte order.
    const char bytes[] = {static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)};
    out.write(bytes, 2);
}

void PutLe32(std::ofstream& out, std::uint32_t value) {
    // The low half goes first: 0x12345678 is written as 78 56 34 12.
    PutLe16(out, static_cast<std::uint16_t>(value & 0xFFFF));
    PutLe16(out, static_cast<std::uint16_t>(value >> 16));
}

// A 24-bit bottom-up BMP written by hand, so the fixture needs no BMP writer.
void SaveBmp(const VImage& image, const std::string& path) {
    // Renders the image into one contiguous block without row padding, which the index arithmetic
    // below depends on. That arithmetic also assumes three 8-bit bands.
    const VImage pixels = image.copy_memory();
    const auto* rgb = static_cast<const std::uint8_t*>(pixels.data());
    const int width = pixels.width();
    const int height = pixels.height();
    // BMP rows are padded to a multiple of four bytes: a width of 5 needs 15 bytes and takes 16,
    // while 1200 needs 3600 and gets no padding.
    const std::uint32_t row_bytes = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
    const std::uint32_t data_bytes = row_bytes * static_cast<std::uint32_t>(height);
    std::ofstream out(path, std::ios::binary);
    out.write("BM", 2);
    // 54 is the 14-byte file header plus the 40-byte info header, and so also the offset of the
    // pixels written below.
    PutLe32(out, 54 + data_bytes);
    PutLe32(out, 0);
    PutLe32(out, 54);
    PutLe32(out, 40);
    PutLe32(out, static_cast<std::uint32_t>(width));
    // A positive height declares the rows as bottom-up, which the descending loop below has to
    // match.
    PutLe32(out, static_cast<std::uint32_t>(height));
    PutLe16(out, 1);
    PutLe16(out, 24);
    // The remaining six info header fields may all be zero for uncompressed pixels without a
    // palette.
    for (int i = 0; i < 6; ++i) {
        PutLe32(out, 0);
    }
    // Reused for each row. The loop writes only the pixel bytes, so the padding at the end stays
    // zero.
    std::vector<char> row(row_bytes, 0);
    for (int y = height - 1; y >= 0; --y) {
        for (int x = 0; x < width; ++x) {
            const std::uint8_t* p = rgb + (static_cast<std::size_t>(y) * width + x) * 3;
            // BMP stores blue, green, red, so the channels are swapped.
            row[x * 3 + 0] = static_cast<char>(p[2]);
            row[x * 3 + 1] = static_cast<char>(p[1]);
            row[x * 3 + 2] = static_cast<char>(p[0]);
        }
        out.write(row.data(), static_cast<std::streamsize>(row.size()));
    }
}

// An APP1 segment holding a big-endian EXIF block whose first IFD has one entry: the
// orientation as a SHORT. Written by hand so that values outside 1..8 can be stored.
std::string ExifSegment(std::uint16_t orientation) {
    // The length 34 counts its own two bytes but not the FF E1 marker, so the array holds 36
    // bytes. The IFD offset 8 is measured from the "MM" and not from the segment start. Adding an
    // entry means changing the length and the entry count together.
    const unsigned char segment[] = {
        0xFF,
        0xE1,
        0x00,
        34,  // APP1, length 34
        'E',
        'x',
        'i',
        'f',
        0,
        0,  // EXIF signature
        'M',
        'M',
        0x00,
        0x2A,
        0,
        0,
        0,
        8,  // TIFF header, IFD0 at offset 8
        0x00,
        0x01,  // one entry
        0x01,
        0x12,
        0x00,
        0x03,
        0,
        0,
        0,
        1,                                               // Orientation, SHORT, count 1
        static_cast<unsigned char>(orientation >> 8),    // value
        static_cast<unsigned char>(orientation & 0xFF),  //
        0,
        0,  // padding
        0,
        0,
        0,
        0,  // no next IFD
    };
    // The explicit size is needed because the segment contains zero bytes.
    return std::string(reinterpret_cast<const char*>(segment), sizeof(segment));
}

}  // namespace

TempFolder::TempFolder() {
    StartVips();
    std::string pattern = (std::filesystem::temp_directory_path() / "photo_test.XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) {
        throw std::runtime_error("mkdtemp failed");
    }
    root_ = pattern;
}

TempFolder::~TempFolder() {
    // A destructor must not throw, so the error code overload is used and a failed removal is
    // ignored.
    std::error_code ignored;
    std::filesystem::remove_all(root_, ignored);
}

// The black image only supplies size and band count; new_from_image replaces its pixels with the
// constant colour. The final copy_memory renders the result at once.
VImage Solid(int width, int height, const std::vector<double>& rgb) {
    return VImage::black(width, height, VImage::option()->set("bands", 3))
        .new_from_image(rgb)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB))
        .copy_memory();
}

VImage MarkedImage(int width, int height) {
    // A 4000x3000 image gets an 800x600 marker. The lower bound of 1 keeps a marker in images
    // narrower than five pixels, such as 1x5000.
    const VImage marker = Solid(std::max(1, width / 5), std::max(1, height / 5), {255, 0, 0});
    return Solid(width, height, {128, 128, 128}).insert(marker, 0, 0);
}

VImage Noise(int width, int height) {
    const VImage grey = VImage::gaussnoise(width, height, VImage::option()->set("sigma", 60));
    // Derives the other two bands by turning and mirroring the first, so the channels differ from
    // one another. The cast clips values outside 0..255.
    return grey.bandjoin({grey.rot180(), grey.flip(VIPS_DIRECTION_HORIZONTAL)})
        .cast(VIPS_FORMAT_UCHAR)
        .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
}

void SaveJpeg(const VImage& image, const std::string& path, int orientation) {
    const std::string plain_name = path + ".tmp.jpg";
    // Stripping metadata ensures that the segment inserted below is the only EXIF block.
    image.jpegsave(plain_name.c_str(), VImage::option()->set("Q", 95)->set("strip", true));
    std::ifstream in(plain_name, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::filesystem::remove(plain_name);
    if (orientation >= 0) {
        // Offset 2 is directly behind the two-byte start-of-image marker, where an APP1 segment
        // belongs. An orientation of 0 is stored too; only negative values skip this.
        bytes.insert(2, ExifSegment(static_cast<std::uint16_t>(orientation)));
    }
    std::ofstream(path, std::ios::binary) << bytes;
}

// Checks for the writer before calling it, so a missing one gives false and not a libvips
// exception. BMP needs no check because SaveBmp does not use a libvips saver.
bool SaveInFormat(const VImage& image, const std::string& path) {
    const std::string extension = std::filesystem::path(path).extension().string();
    if (extension == ".bmp") {
        SaveBmp(image, path);
        return true;
    }
    if (extension == ".webp" && HasOperation("webpsave")) {
        image.webpsave(path.c_str());
        return true;
    }
    if (extension == ".heic" && HasOperation("heifsave")) {
        image.heifsave(path.c_str(),
                       VImage::option()->set("compression", VIPS_FOREIGN_HEIF_COMPRESSION_HEVC));
        return true;
    }
    if (extension == ".tif" && HasOperation("tiffsave")) {
        image.tiffsave(path.c_str());
        return true;
    }
    return false;
}

bool HasOperation(const char* name) {
    return vips_type_find("VipsOperation", name) != 0;
}

}  // namespace nimbrel::testing
