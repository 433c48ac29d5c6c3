// The render mode's images: every page in both languages, and the colours of
// the parts a person looks for first, at the points the layout puts them.
#include "ui/render_ui.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "temp_folder.h"
#include "ui/app.h"
#include "ui/palette.h"
#include "ui/text.h"
#include "ui/ui_strings.h"

namespace nimbrel {
namespace {

const std::vector<std::string> kImageNames = {
    "home-zh.png",        "history-zh.png", "settings-zh.png",     "diagnostics-zh.png",
    "about-zh.png",       "home-en.png",    "history-en.png",      "settings-en.png",
    "diagnostics-en.png", "about-en.png",   "home-casting-zh.png", "home-reconnecting-zh.png",
};

// Content right edge and the top of the two Home cards at 1100 × 760 DIPs.
constexpr float kRight = 1072;
constexpr float kCardsTop = 120;

struct SurfaceFree {
    void operator()(cairo_surface_t* surface) const { cairo_surface_destroy(surface); }
};
using Image = std::unique_ptr<cairo_surface_t, SurfaceFree>;

Image LoadPng(const std::filesystem::path& path) {
    return Image(cairo_image_surface_create_from_png(path.c_str()));
}

bool Loaded(const Image& image) {
    return cairo_surface_status(image.get()) == CAIRO_STATUS_SUCCESS;
}

// The colour of the pixel that covers DIP point (x, y).
Color PixelAt(const Image& image, float x, float y, float scale = 1) {
    cairo_surface_t* surface = image.get();
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    const int px = static_cast<int>(std::floor(x * scale));
    const int py = static_cast<int>(std::floor(y * scale));
    std::uint32_t argb = 0;
    std::memcpy(&argb, data + py * stride + px * 4, sizeof argb);
    return Color{((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                 (argb & 0xFF) / 255.0};
}

bool Same(Color a, Color b) {
    const auto close = [](double x, double y) { return std::abs(x - y) * 255 <= 1.01; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b);
}

std::string Hex(Color colour) {
    char text[8] = {};
    std::snprintf(text, sizeof text, "#%02X%02X%02X", static_cast<unsigned>(colour.r * 255 + 0.5),
                  static_cast<unsigned>(colour.g * 255 + 0.5),
                  static_cast<unsigned>(colour.b * 255 + 0.5));
    return text;
}

#define EXPECT_COLOUR(image, x, y, expected)                                             \
    EXPECT_TRUE(Same(PixelAt(image, x, y), expected))                                    \
        << "at (" << (x) << ", " << (y) << "): " << Hex(PixelAt(image, x, y)) << " not " \
        << Hex(expected)

// Where the demo Home's content card ends and its Sending line starts, from
// the layout rules, measured with the same text formats (Chinese).
struct ContentCardLayout {
    float line_top = 0;
    float card_bottom = 0;
};

ContentCardLayout MeasureContentCard() {
    const bool was_english = UiLanguageIsEnglish;
    UiLanguageIsEnglish = false;
    App app;
    EXPECT_TRUE(app.graphics.Init());
    const float content_top = kCardsTop + 348;
    float buttons_width = 16;  // two gaps of 8
    for (const int entry : {71, 72, 92}) {
        buttons_width += MeasureTextWidth(app, UiString(entry), TextFormat::kBody) + 50;
    }
    const float description_right = (kRight - 16) - buttons_width - 16;
    const float description_height =
        MeasureTextHeight(app, UiString(70), TextFormat::kCaption, description_right - 92);
    const float block = std::max(description_height + 24, 32.0f);
    UiLanguageIsEnglish = was_english;
    // Not Idle: the status line and 48 more DIPs.
    return {content_top + 16 + block + 12, content_top + block + 32 + 48};
}

class RenderUiTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempFolder();
        exit_code_ = RenderUi(folder_->path() / "images");
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static Image Load(const std::string& name) {
        return LoadPng(folder_->path() / "images" / name);
    }

    static test::TempFolder* folder_;
    static int exit_code_;
};

test::TempFolder* RenderUiTest::folder_ = nullptr;
int RenderUiTest::exit_code_ = -1;

TEST_F(RenderUiTest, WritesTwelveImagesOfTheWindowSize) {
    EXPECT_EQ(exit_code_, 0);
    for (const std::string& name : kImageNames) {
        const Image image = Load(name);
        ASSERT_TRUE(Loaded(image)) << name;
        EXPECT_EQ(cairo_image_surface_get_width(image.get()), 1100) << name;
        EXPECT_EQ(cairo_image_surface_get_height(image.get()), 760) << name;
    }
}

TEST_F(RenderUiTest, RailMarksTheDrawnPage) {
    // Rail item i spans (6, 44 + 44 i, 50, 84 + 44 i); a point inside its
    // rounded fill, clear of the marker bar and the glyph.
    const char* pages[] = {"home", "history", "settings", "diagnostics", "about"};
    for (int page = 0; page < 5; ++page) {
        const Image image = Load(std::string(pages[page]) + "-en.png");
        ASSERT_TRUE(Loaded(image));
        for (int item = 0; item < 5; ++item) {
            SCOPED_TRACE(std::string(pages[page]) + " item " + std::to_string(item));
            EXPECT_COLOUR(image, 15, 47 + 44.0f * item,
                          item == page ? palette::kSelected : palette::kBackground);
        }
    }
}

TEST_F(RenderUiTest, HomeShowsTheThreeReceiverBadges) {
    // Rows start at 168 with a pitch of 60; each badge ends 10 left of the
    // row's right edge (550 + 4) and is 20 high around the row's middle.
    for (const char* name : {"home-zh.png", "home-en.png"}) {
        SCOPED_TRACE(name);
        const Image image = Load(name);
        ASSERT_TRUE(Loaded(image));
        EXPECT_COLOUR(image, 541, 168 + 28, palette::kSuccessFill);  // Encrypted
        EXPECT_COLOUR(image, 541, 228 + 28, palette::kHover);        // Unencrypted
        EXPECT_COLOUR(image, 541, 288 + 28, palette::kWarningFill);  // Not ready to cast
        // The first row is the selected one.
        EXPECT_COLOUR(image, 100, 170, palette::kSelected);
    }
}

TEST_F(RenderUiTest, HomeShowsPrimaryButtonAndPhotoProgressAt46Percent) {
    const Image image = Load("home-zh.png");
    ASSERT_TRUE(Loaded(image));
    const ContentCardLayout layout = MeasureContentCard();

    // The primary button (at least 150 wide, 40 high) ends at the right edge,
    // 16 below the content card; a point above its label.
    const float primary_top = layout.card_bottom + 16;
    EXPECT_COLOUR(image, kRight - 75, primary_top + 4, palette::kAccent);
    EXPECT_COLOUR(image, kRight - 75, primary_top - 6, palette::kBackground);

    // The bar lies 26 below the line's top, 4 high, from x 92: Accent over 46 %
    // of the track, IconTile after it.
    const float bar_y = layout.line_top + 27;
    int x = 94;
    while (x < 1100 && Same(PixelAt(image, x, bar_y), palette::kAccent)) {
        ++x;
    }
    const int fill_end = x;
    int track_end = fill_end;
    for (int scan = fill_end; scan < 1100; ++scan) {
        if (Same(PixelAt(image, scan, bar_y), palette::kIconTile)) {
            track_end = scan + 1;
        }
    }
    ASSERT_GT(track_end - 92, 300) << "no progress track at y " << bar_y;
    EXPECT_NEAR(fill_end - 92, 0.46 * (track_end - 92), 3.0)
        << "fill ends at " << fill_end << ", track at " << track_end;
}

TEST_F(RenderUiTest, CastingAndReconnectingBannersOnHome) {
    // The status banner spans (76, 120, R, 160); a point right of its text.
    const Image casting = Load("home-casting-zh.png");
    const Image reconnecting = Load("home-reconnecting-zh.png");
    ASSERT_TRUE(Loaded(casting));
    ASSERT_TRUE(Loaded(reconnecting));
    EXPECT_COLOUR(casting, kRight - 8, 140, palette::kSuccessFill);
    EXPECT_COLOUR(reconnecting, kRight - 8, 140, palette::kWarningFill);
    // Without a banner the cards start at 120, so the same point is on a card.
    const Image home = Load("home-zh.png");
    EXPECT_COLOUR(home, kRight - 8, 140, palette::kSurface);
}

TEST(RenderUiScaleTest, ScaleTwoDoublesThePixelsNotTheLayout) {
    test::TempFolder folder;
    ASSERT_EQ(RenderUi(folder.path(), 2.0f), 0);
    const Image image = LoadPng(folder.path() / "history-en.png");
    ASSERT_TRUE(Loaded(image));
    EXPECT_EQ(cairo_image_surface_get_width(image.get()), 2200);
    EXPECT_EQ(cairo_image_surface_get_height(image.get()), 1520);
    EXPECT_TRUE(Same(PixelAt(image, 15, 47 + 44, 2), palette::kSelected));
    EXPECT_TRUE(Same(PixelAt(image, 15, 47, 2), palette::kBackground));
}

TEST(RenderUiFailureTest, OneImageThatCannotBeWrittenGivesThreeAndTheRestAreWritten) {
    test::TempFolder folder;
    // A folder standing where a PNG should go cannot be written, even as root.
    std::filesystem::create_directory(folder.path() / "settings-en.png");
    EXPECT_EQ(RenderUi(folder.path()), 3);
    for (const std::string& name : kImageNames) {
        if (name == "settings-en.png") {
            continue;
        }
        EXPECT_TRUE(Loaded(LoadPng(folder.path() / name))) << name;
    }
}

}  // namespace
}  // namespace nimbrel
