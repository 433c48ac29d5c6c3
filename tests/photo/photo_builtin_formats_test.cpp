/*
 * Checks photo preparation when libvips has no optional loader modules: HEIC gets a dedicated
 * message, another unknown format gets the loader's reason, and a later JPEG still succeeds.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <stdexcept>
#include <string>

#include "photo_fixtures.h"
#include "platform/linux/photo_prepare.h"

namespace nimbrel {
namespace {

// Returns "no error" on success, so an unexpected success shows up as a text mismatch. Exceptions
// of other types pass through and fail the test.
std::string FailureOf(const std::string& path) {
    try {
        PreparePhoto(path, 1920, 0.9f);
    } catch (const std::runtime_error& error) {
        return error.what();
    }
    return "no error";
}

// Runs with VIPSHOME set to an empty folder (see CMakeLists.txt).
TEST(PreparePhotoWithoutModules, HeifGetsItsOwnMessageOtherFormatsTheLoaderReason) {
    // Comes before the TempFolder, whose constructor would already start libvips.
    if (testing::UnderThreadSanitizer()) {
        GTEST_SKIP() << "libvips' thread hand-offs are invisible to ThreadSanitizer";
    }
    testing::TempFolder folder;
    if (testing::HasOperation("heifload_buffer") || testing::HasOperation("magickload_buffer")) {
        GTEST_SKIP() << "libvips loaded its modules despite VIPSHOME";
    }
    const std::string heic = folder.Path("phone.heic");
    // The explicit length of 24 keeps the embedded zero bytes and equals the declared box size,
    // 0x18. The 'x' filler is no image, so only the signature marks the file as HEIC.
    std::ofstream(heic, std::ios::binary) << std::string(
                                                 "\0\0\0\x18"
                                                 "ftypheic\0\0\0\0mif1heic",
                                                 24)
                                          << std::string(64, 'x');
    EXPECT_EQ(FailureOf(heic), "unsupported image format (HEIC needs the HEIF extension)");

    const std::string bmp = folder.Path("scan.bmp");
    std::ofstream(bmp, std::ios::binary) << "BM" << std::string(64, '\0');
    EXPECT_EQ(FailureOf(bmp),
              "open image failed (VipsForeignLoad: buffer is not in a known format)");

    // After those failures the next good photo still goes through.
    const std::string jpeg = folder.Path("fine.jpg");
    // An orientation of -1 writes no EXIF block.
    testing::SaveJpeg(testing::MarkedImage(64, 48), jpeg, -1);
    EXPECT_FALSE(PreparePhoto(jpeg, 1920, 0.9f).empty());
}

}  // namespace
}  // namespace nimbrel
