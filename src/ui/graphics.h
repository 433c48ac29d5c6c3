#pragma once

#include <array>
#include <cstddef>

typedef struct _cairo cairo_t;
typedef struct _cairo_surface cairo_surface_t;
typedef struct _PangoFontDescription PangoFontDescription;
typedef struct _PangoContext PangoContext;
typedef struct _PangoLanguage PangoLanguage;
typedef struct _cairo_font_options cairo_font_options_t;

namespace nimbrel {

// The eight text formats of the window.
//
// | Format         | Size (DIPs) | Weight |
// |----------------|-------------|--------|
// | kTitle         | 26          | 600    |
// | kSection       | 15          | 600    |
// | kBody          | 14          | 400    |
// | kEmphasis      | 14          | 600    |
// | kCaption       | 12          | 400    |
// | kBadge         | 11          | 600    |
// | kAppTitle      | 13          | 600    |
// | kLargeTitle    | 26          | 600    |
//
// Family "Noto Sans" for English, "Noto Sans CJK SC" for Chinese.
enum class TextFormat : std::size_t {
    kTitle,
    kSection,
    kBody,
    kEmphasis,
    kCaption,
    kBadge,
    kAppTitle,
    kLargeTitle,
};
inline constexpr std::size_t kTextFormatCount = 8;

// Drawing objects kept across frames. Owned by App; created by Init,
// released by the destructor. Used on the window thread only.
class Graphics {
  public:
    Graphics() = default;
    ~Graphics();
    Graphics(const Graphics&) = delete;
    Graphics& operator=(const Graphics&) = delete;

    // Builds the measuring context and the text formats for the current
    // language, and loads the logo (its absence is not a failure). False when
    // text cannot be set up.
    bool Init();
    // Re-creates the eight formats for the current language (UiLanguageIsEnglish).
    bool CreateTextFormats();

    const PangoFontDescription* Format(TextFormat format) const {
        return formats_[static_cast<std::size_t>(format)];
    }
    // A Pango context for measuring text, at the same resolution as drawing.
    PangoContext* MeasureContext() const { return measure_context_; }
    // The Pango context for drawing on `cr`: the measuring context's settings
    // with cr's transformation; reused across layouts. Null before Init.
    PangoContext* DrawContext(cairo_t* cr) const;
    // The logo as an ARGB32 image surface; null when it could not be loaded.
    cairo_surface_t* Logo() const { return logo_; }

    // Gives `context` the resolution (96 DPI), font options and language
    // every layout uses, so text measured on MeasureContext() takes the same
    // room when drawn on a frame at any scale.
    void ConfigureContext(PangoContext* context) const;

    // The cairo context of the frame being drawn (not owned); set by DrawPage
    // for the duration of one frame, null otherwise.
    cairo_t* target = nullptr;

  private:
    void ReleaseFormats();
    void LoadLogo();

    std::array<PangoFontDescription*, kTextFormatCount> formats_{};
    PangoLanguage* language_ = nullptr;  // owned by Pango, never freed
    cairo_font_options_t* font_options_ = nullptr;
    PangoContext* measure_context_ = nullptr;
    PangoContext* draw_context_ = nullptr;
    cairo_surface_t* logo_ = nullptr;
};

}  // namespace nimbrel
