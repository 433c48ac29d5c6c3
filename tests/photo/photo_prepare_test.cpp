/*
 * Runs PreparePhoto on generated files and checks the JPEG it returns: size, upright orientation,
 * dropped alpha and metadata, quality and error texts. Most cases save a fixture into the test's
 * folder, prepare it and decode the result to probe single pixels. A red block in one corner of
 * the fixture shows how the picture was turned. Formats that the installed libvips cannot read or
 * write are skipped, not failed.
 */
#include "platform/linux/photo_prepare.h"

#include <gtest/gtest.h>
#include <vips/vips8>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "photo_fixtures.h"

namespace nimbrel {
namespace {

using vips::VImage;

// The image decodes lazily from the bytes in jpeg, which libvips does not copy, so the two have to
// stay together for as long as pixels are read.
struct Decoded {
    VImage image;
    std::vector<std::uint8_t> jpeg;
};

Decoded Prepare(const std::string& path, std::uint32_t max_edge_px = 1920) {
    Decoded decoded;
    decoded.jpeg = PreparePhoto(path, max_edge_px, 0.9f);
    // Returning the struct keeps this pointer valid, since moving a vector hands over its storage
    // without relocating it.
    decoded.image = VImage::new_from_buffer(decoded.jpeg.data(), decoded.jpeg.size(), "");
    return decoded;
}

bool IsRed(const std::vector<double>& pixel) {
    // The limits leave room for JPEG loss around pure red, while the mid-grey background of 128
    // stays well below the 200 that red requires.
    return pixel.size() == 3 && pixel[0] > 200 && pixel[1] < 70 && pixel[2] < 70;
}

class PreparePhotoTest : public ::testing::Test {
  protected:
    // Skipping in SetUp keeps the test body from running. The folder_ member is constructed
    // earlier, so libvips has been started by then even in a skipped test.
    void SetUp() override {
        if (testing::UnderThreadSanitizer()) {
            GTEST_SKIP() << "libvips' thread hand-offs are invisible to ThreadSanitizer";
        }
    }
    testing::TempFolder folder_;
};

struct SizeCase {
    const char* name;
    int width, height;
    int orientation;  // -1: no EXIF block
    std::uint32_t expected_width, expected_height;
};

// Stored images get a red block in their stored top-left corner; once upright it must
// sit where the orientation puts that corner.
TEST_F(PreparePhotoTest, ShrinksTheLongerEdgeToTheLimitAndTurnsUpright) {
    // Limits apply to the upright picture: 4000x3000 with orientation 6 is 3000x4000 once turned
    // and scales by 0.48 to 1440x1920. For 1x5000 the short edge would be 0.384 pixels and is
    // raised to 1.
    const SizeCase cases[] = {
        {"landscape 4000x3000", 4000, 3000, -1, 1920, 1440},
        {"sideways 4000x3000 (orientation 6)", 4000, 3000, 6, 1440, 1920},
        {"orientation 9 is ignored", 4000, 3000, 9, 1920, 1440},
        {"portrait 1000x3000", 1000, 3000, -1, 640, 1920},
        {"exactly the limit stays", 1920, 1080, -1, 1920, 1080},
        {"one pixel wide 1x5000", 1, 5000, -1, 1, 1920},
        {"below the limit stays", 640, 480, 1, 640, 480},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_.Path("size.jpg");
        testing::SaveJpeg(testing::MarkedImage(c.width, c.height), path, c.orientation);
        const Decoded out = Prepare(path);
        EXPECT_EQ(out.image.width(), static_cast<int>(c.expected_width));
        EXPECT_EQ(out.image.height(), static_cast<int>(c.expected_height));
        EXPECT_EQ(out.image.bands(), 3);
        EXPECT_EQ(out.image.format(), VIPS_FORMAT_UCHAR);
        // A type of 0 means that the field is absent. An orientation left behind would make
        // viewers turn the already upright picture again.
        EXPECT_EQ(out.image.get_typeof(VIPS_META_EXIF_NAME), 0u) << "EXIF block kept";
        EXPECT_EQ(out.image.get_typeof(VIPS_META_ORIENTATION), 0u) << "orientation kept";
        // The one-pixel-wide case has no room for separate corner samples.
        if (c.width > 10) {
            const int x = 6;
            const int y = 6;
            // Mirrors the 6 on the other side: both points are the seventh pixel from their edge,
            // well inside a marker that covers a fifth of it.
            const int right = out.image.width() - 7;
            const int bottom = out.image.height() - 7;
            const bool sideways = c.orientation == 6;
            // Orientation 6 turns the picture clockwise, which moves the stored top-left corner to
            // the top right.
            EXPECT_TRUE(IsRed(out.image.getpoint(sideways ? right : x, y)))
                << "marker not in the expected corner";
            // Tests the diagonally opposite corner, so an image that is red all over cannot pass.
            EXPECT_FALSE(IsRed(out.image.getpoint(sideways ? x : right, bottom)));
        }
    }
}

struct OrientationCase {
    int orientation;
    bool swaps_edges;
    bool marker_right, marker_bottom;
};

// Each EXIF orientation moves the stored top-left corner to a distinct place; together
// with whether the edges swap this pins down all eight transforms. Scaling is part of
// every case so that the swapped target size is exercised too.
TEST_F(PreparePhotoTest, EveryExifOrientationEndsUpright) {
    // Orientations 2 and 6 both put the marker at the top right and differ only in the edge swap;
    // 1 and 5 are told apart the same way. The values 0, 9 and 65535 are not valid orientations
    // and must behave like a file without EXIF.
    const OrientationCase cases[] = {
        {1, false, false, false}, {2, false, true, false},      {3, false, true, true},
        {4, false, false, true},  {5, true, false, false},      {6, true, true, false},
        {7, true, true, true},    {8, true, false, true},       {0, false, false, false},
        {9, false, false, false}, {65535, false, false, false}, {-1, false, false, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("orientation " + std::to_string(c.orientation));
        const std::string path = folder_.Path("orientation.jpg");
        testing::SaveJpeg(testing::MarkedImage(600, 400), path, c.orientation);
        const Decoded out = Prepare(path, 300);
        // 600x400 is halved to 300x200, or 200x300 once turned. The marker shrinks from 120x80 to
        // 60x40, so samples five pixels in still hit it.
        EXPECT_EQ(out.image.width(), c.swaps_edges ? 200 : 300);
        EXPECT_EQ(out.image.height(), c.swaps_edges ? 300 : 200);
        const int left = 5;
        const int top = 5;
        const int right = out.image.width() - 6;
        const int bottom = out.image.height() - 6;
        EXPECT_TRUE(IsRed(
            out.image.getpoint(c.marker_right ? right : left, c.marker_bottom ? bottom : top)));
        EXPECT_FALSE(IsRed(
            out.image.getpoint(c.marker_right ? left : right, c.marker_bottom ? top : bottom)));
    }
}

TEST_F(PreparePhotoTest, TransparentPixelsBecomeWhiteAndAlphaIsDropped) {
    // Left half fully transparent black, right half opaque blue.
    const VImage clear =
        VImage::black(200, 100, VImage::option()->set("bands", 4))
            .copy(VImage::option()->set("interpretation", VIPS_INTERPRETATION_sRGB));
    // The four-value constant is opaque blue, cropped to 100 pixels and placed at x=100 to fill
    // the right half.
    const VImage rgba =
        clear.insert(clear.new_from_image({0, 0, 255, 255}).crop(0, 0, 100, 100), 100, 0);
    const std::string path = folder_.Path("alpha.png");
    rgba.pngsave(path.c_str());

    const Decoded out = Prepare(path);
    ASSERT_EQ(out.image.bands(), 3);
    // Both samples are far from the seam at x=100, where JPEG compression blurs the two halves
    // together.
    const std::vector<double> transparent = out.image.getpoint(20, 50);
    const std::vector<double> blue = out.image.getpoint(180, 50);
    // The hidden colour is black, so simply discarding alpha would give values near 0. Only
    // blending onto white brings them above 245.
    EXPECT_GT(transparent[0], 245);
    EXPECT_GT(transparent[1], 245);
    EXPECT_GT(transparent[2], 245);
    EXPECT_LT(blue[0], 30);
    EXPECT_GT(blue[2], 220);
}

TEST_F(PreparePhotoTest, MultiFrameGifUsesTheFirstFrame) {
    if (!testing::HasOperation("gifsave")) {
        GTEST_SKIP() << "this libvips cannot write GIF fixtures";
    }
    const VImage red = testing::Solid(120, 80, {255, 0, 0});
    const VImage blue = testing::Solid(120, 80, {0, 0, 255});
    // One image across stacks the frames vertically into 120x160.
    VImage frames = VImage::arrayjoin({red, blue}, VImage::option()->set("across", 1));
    // The page height tells the GIF saver to cut the stack into two 80-pixel frames; without it
    // the file would hold a single tall one.
    frames.set(VIPS_META_PAGE_HEIGHT, 80);
    const std::string path = folder_.Path("frames.gif");
    frames.gifsave(path.c_str());

    const Decoded out = Prepare(path);
    EXPECT_EQ(out.image.width(), 120);
    EXPECT_EQ(out.image.height(), 80);
    // The second frame is blue, so red shows that the first one was used.
    EXPECT_TRUE(IsRed(out.image.getpoint(60, 40)));
}

struct FormatCase {
    const char* name;
    const char* file_name;
    const char* loader;  // libvips operation that must exist to read this format here
};

TEST_F(PreparePhotoTest, ReadsOtherStillFormats) {
    const FormatCase cases[] = {
        {"WebP", "photo.webp", "webpload_buffer"},
        {"BMP", "photo.bmp", "magickload_buffer"},
        {"HEIC", "photo.heic", "heifload_buffer"},
        {"TIFF", "photo.tif", "tiffload_buffer"},
    };
    int read = 0;
    std::string skipped;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Reading and writing are separate abilities: BMP can always be written here but needs the
        // magick loader to be read.
        if (!testing::HasOperation(c.loader)) {
            skipped += std::string(" ") + c.name;
            continue;
        }
        const std::string path = folder_.Path(c.file_name);
        if (!testing::SaveInFormat(testing::MarkedImage(1200, 600), path)) {
            skipped += std::string(" ") + c.name + "(no writer)";
            continue;
        }
        // 1200x600 scales by 0.8 to 960x480. The 240x120 marker becomes 192x96, so the sample at
        // (10, 10) lies inside it.
        const Decoded out = Prepare(path, 960);
        EXPECT_EQ(out.image.width(), 960);
        EXPECT_EQ(out.image.height(), 480);
        EXPECT_TRUE(IsRed(out.image.getpoint(10, 10)));
        ++read;
    }
    if (!skipped.empty()) {
        std::cout << "formats not available here:" << skipped << "\n";
    }
    // Without this the test would count as passed although it had read nothing.
    if (read == 0) {
        GTEST_SKIP() << "no optional format available:" << skipped;
    }
}

TEST_F(PreparePhotoTest, QualityFollowsTheRequestedFraction) {
    const std::string path = folder_.Path("noise.png");
    // Noise compresses badly, so the quality setting has a clear effect on the size. PNG keeps the
    // source free of earlier JPEG loss.
    testing::Noise(400, 300).pngsave(path.c_str());
    const std::vector<std::uint8_t> low = PreparePhoto(path, 1920, 0.3f);
    const std::vector<std::uint8_t> high = PreparePhoto(path, 1920, 0.95f);
    EXPECT_LT(low.size(), high.size());
    // An assertion and not an expectation, because the lines below index into the vector.
    ASSERT_GE(low.size(), 3u);
    EXPECT_EQ(low[0], 0xFF);  // JPEG start-of-image marker
    EXPECT_EQ(low[1], 0xD8);
}

struct FailureCase {
    const char* name;
    const char* file_name;
    std::string contents;  // written unless the file is meant to be missing
    bool create;
    std::string expected_prefix;
};

TEST_F(PreparePhotoTest, UnreadableFilesFailNamingTheStep) {
    // Each message must name the failed step and give a reason in parentheses. The folder case has
    // an empty file name, so Path returns the temporary folder itself with a trailing slash.
    const FailureCase cases[] = {
        {"missing file", "missing.jpg", "", false, "open image failed (No such file"},
        {"text file", "notes.jpg", "just some words\n", true, "open image failed ("},
        {"empty file", "empty.png", "", true, "open image failed ("},
        {"a folder", "", "", false, "open image failed (Is a directory)"},
        {"JPEG header only", "cut.jpg", std::string("\xFF\xD8\xFF\xE0", 4), true,
         "open image failed ("},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = folder_.Path(c.file_name);
        if (c.create) {
            std::ofstream(path, std::ios::binary) << c.contents;
        }
        try {
            PreparePhoto(path, 1920, 0.9f);
            ADD_FAILURE() << "no error";
        } catch (const std::runtime_error& error) {
            const std::string message = error.what();
            // Searching backwards from position 0 can only match at the start, so this tests for a
            // prefix.
            EXPECT_EQ(message.rfind(c.expected_prefix, 0), 0u) << message;
            EXPECT_EQ(message.back(), ')') << message;
            // libvips ends the entries in its error buffer with a newline, which must not reach
            // the message.
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
    }
}

// Half a PNG still has an intact header, so opening succeeds and the damage appears only when
// pixels are decoded. The expected prefix therefore names the reading step, unlike in the cases
// above.
TEST_F(PreparePhotoTest, TruncatedPixelDataFailsWhileReadingTheFrame) {
    const std::string whole = folder_.Path("whole.png");
    testing::Noise(400, 300).pngsave(whole.c_str());
    std::ifstream in(whole, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = folder_.Path("cut.png");
    std::ofstream(cut, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
    try {
        PreparePhoto(cut, 1920, 0.9f);
        ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& error) {
        EXPECT_EQ(std::string(error.what()).rfind("read image frame failed (", 0), 0u)
            << error.what();
    }
}

TEST_F(PreparePhotoTest, FileNamesAreNotReadAsLoaderOptions) {
    // libvips treats a trailing "[...]" in a file name as loader options. The brackets have to be
    // taken literally here, or the file would not be found under its real name.
    const std::string path = folder_.Path("holiday[page=1]");
    testing::SaveJpeg(testing::MarkedImage(300, 200), path, -1);
    EXPECT_EQ(Prepare(path).image.width(), 300);
}

}  // namespace
}  // namespace nimbrel
