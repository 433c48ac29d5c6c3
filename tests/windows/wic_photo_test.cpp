// Photos prepared with WIC: the size they are shown at, and that the result is
// a JPEG WIC reads back. The fixtures are 24-bit BMP files written here.
// clang-format off
#include <windows.h>
#include <objbase.h>
#include <shlwapi.h>
#include <wincodec.h>
// clang-format on

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "error_of.h"
#include "platform/windows/wic_photo.h"

namespace nimbrel {
namespace {

// Appends the value low byte first, as BMP headers store numbers: 54 in 4 bytes becomes 54, 0, 0,
// 0. Use at most 4 bytes, since shifting a 32-bit value further is undefined.
void PutLe(std::vector<std::uint8_t>& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    }
}

// A grey bottom-up 24-bit BMP file.
std::filesystem::path WriteBmp(const std::string& name, std::uint32_t width, std::uint32_t height) {
    // BMP rows are padded to a multiple of 4 bytes: width 1 needs 3 bytes and gets 4, width 1000
    // needs exactly 3000.
    const std::uint32_t row_bytes = (width * 3 + 3) & ~3u;
    const std::uint32_t pixel_bytes = row_bytes * height;
    std::vector<std::uint8_t> file = {'B', 'M'};
    // The pixels follow 54 bytes of headers, 14 for the file header and 40 for the info header,
    // hence the offset and header size written below.
    PutLe(file, 54 + pixel_bytes, 4);
    PutLe(file, 0, 4);
    PutLe(file, 54, 4);
    PutLe(file, 40, 4);
    PutLe(file, width, 4);
    // A positive height is what marks the rows as stored bottom-up.
    PutLe(file, height, 4);
    PutLe(file, 1, 2);
    PutLe(file, 24, 2);
    PutLe(file, 0, 4);
    PutLe(file, pixel_bytes, 4);
    PutLe(file, 2835, 4);
    PutLe(file, 2835, 4);
    PutLe(file, 0, 4);
    PutLe(file, 0, 4);
    file.resize(file.size() + pixel_bytes, 0x80);
    const std::filesystem::path path = std::filesystem::temp_directory_path() / name;
    // The temporary stream closes at the end of this statement, so the file is complete before its
    // path is returned.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()),
               static_cast<std::streamsize>(file.size()));
    return path;
}

// The defaults stand for a failed decode: if a step fails, is_jpeg stays false and the caller's
// expectations fail.
struct DecodedSize {
    bool is_jpeg = false;
    UINT width = 0;
    UINT height = 0;
};

DecodedSize Decode(const std::vector<std::uint8_t>& jpeg) {
    DecodedSize size;
    EXPECT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_MULTITHREADED)));
    IWICImagingFactory* factory = nullptr;
    IStream* stream = ::SHCreateMemStream(jpeg.data(), static_cast<UINT>(jpeg.size()));
    IWICBitmapDecoder* decoder = nullptr;
    IWICBitmapFrameDecode* frame = nullptr;
    GUID format{};
    // Each step uses the pointer obtained by the one before, so the chain has to stop at the first
    // failure.
    if (SUCCEEDED(::CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                                     IID_IWICImagingFactory, reinterpret_cast<void**>(&factory))) &&
        stream != nullptr &&
        SUCCEEDED(factory->CreateDecoderFromStream(stream, nullptr, WICDecodeMetadataCacheOnDemand,
                                                   &decoder)) &&
        SUCCEEDED(decoder->GetContainerFormat(&format)) &&
        SUCCEEDED(decoder->GetFrame(0, &frame))) {
        size.is_jpeg = IsEqualGUID(format, GUID_ContainerFormatJpeg);
        frame->GetSize(&size.width, &size.height);
    }
    // The objects go before CoUninitialize, and those never created are still null and are
    // skipped.
    for (IUnknown* object : std::initializer_list<IUnknown*>{frame, decoder, stream, factory}) {
        if (object != nullptr) {
            object->Release();
        }
    }
    ::CoUninitialize();
    return size;
}

struct SizeCase {
    std::uint32_t width;
    std::uint32_t height;
    UINT shown_width;
    UINT shown_height;
};

TEST(WicPhoto, LongerEdgeShrinksToTheLimitAndSmallerImagesKeepTheirSize) {
    // The longer edge sets the scale for both: 1920 / 4000 is 0.48, so 3000 becomes 1440; 1920 /
    // 3000 is 0.64, so 1000 becomes 640.
    const SizeCase cases[] = {
        {4000, 3000, 1920, 1440},
        {1000, 3000, 640, 1920},
        {1920, 1080, 1920, 1080},  // at the limit: only re-encoded
        {1, 5000, 1, 1920},        // the width rounds to 0 and is raised to 1
    };
    for (const SizeCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const std::filesystem::path bmp = WriteBmp("quillora-photo-test.bmp", c.width, c.height);
        const DecodedSize shown = Decode(PrepareWicPhoto(bmp.wstring(), 1920, 0.9f));
        EXPECT_TRUE(shown.is_jpeg);
        EXPECT_EQ(shown.width, c.shown_width);
        EXPECT_EQ(shown.height, c.shown_height);
        std::filesystem::remove(bmp);
    }
}

TEST(WicPhoto, MissingFileNamesTheStep) {
    const std::string error = ErrorOf([] {
        PrepareWicPhoto((std::filesystem::temp_directory_path() / "quillora-no-such.jpg").wstring(),
                        1920, 0.9f);
    });
    // Searching backwards from position 0 matches only a prefix, which leaves the error code's
    // digits open.
    EXPECT_EQ(error.rfind("open image failed (0x", 0), 0u) << error;
}

}  // namespace
}  // namespace nimbrel
