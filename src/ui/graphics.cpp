/*
 * Builds and holds the Pango and Cairo objects used for drawing text and the logo. Init makes the
 * font options, then a measuring and a drawing context from the same font map, then tries the
 * logo, and ends in CreateTextFormats, which fills one font description per TextFormat.
 * CreateTextFormats also pushes the language and font options into both contexts through
 * ConfigureContext, so it has to run again when the UI language changes. Each member starts null
 * and is created once, while the formats are replaced as a whole set.
 */
#include "ui/graphics.h"

#include <cairo.h>
#include <gio/gio.h>
#include <pango/pangocairo.h>

#include <cstring>

#include "ui/resources.h"
#include "ui/ui_strings.h"

namespace nimbrel {

namespace {

struct FormatSpec {
    double size_dips;
    PangoWeight weight;
};

// Indexed by TextFormat.
constexpr std::array<FormatSpec, kTextFormatCount> kFormatSpecs = {{
    {26, PANGO_WEIGHT_SEMIBOLD},  // kTitle
    {15, PANGO_WEIGHT_SEMIBOLD},  // kSection
    {14, PANGO_WEIGHT_NORMAL},    // kBody
    {14, PANGO_WEIGHT_SEMIBOLD},  // kEmphasis
    {12, PANGO_WEIGHT_NORMAL},    // kCaption
    {11, PANGO_WEIGHT_SEMIBOLD},  // kBadge
    {13, PANGO_WEIGHT_SEMIBOLD},  // kAppTitle
    {26, PANGO_WEIGHT_SEMIBOLD},  // kLargeTitle
}};

constexpr double kDipsPerInch = 96.0;

constexpr const char* kLogoResourcePath = "/org/quillora/Quillora/icons/quillora-256.png";

// Cursor over memory that someone else owns. ReadBytes alone moves offset, and it keeps offset at
// or below size.
struct ByteReader {
    const unsigned char* data = nullptr;
    std::size_t size = 0;
    std::size_t offset = 0;
};

cairo_status_t ReadBytes(void* closure, unsigned char* out, unsigned int length) {
    auto* reader = static_cast<ByteReader*>(closure);
    // Since offset stays at or below size, the subtraction cannot wrap around. A request for more
    // bytes than remain fails as a whole, without copying a part or moving the cursor, because
    // cairo expects the full length from each successful read.
    if (reader->size - reader->offset < length) {
        return CAIRO_STATUS_READ_ERROR;
    }
    std::memcpy(out, reader->data + reader->offset, length);
    reader->offset += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Graphics::~Graphics() {
    ReleaseFormats();
    if (logo_ != nullptr) {
        cairo_surface_destroy(logo_);
        logo_ = nullptr;
    }
    for (PangoContext** context : {&measure_context_, &draw_context_}) {
        if (*context != nullptr) {
            g_object_unref(*context);
            *context = nullptr;
        }
    }
    if (font_options_ != nullptr) {
        cairo_font_options_destroy(font_options_);
        font_options_ = nullptr;
    }
}

bool Graphics::Init() {
    // The null checks let Init be called again without leaking or replacing what already exists.
    if (font_options_ == nullptr) {
        font_options_ = cairo_font_options_create();
        // Gray antialiasing, light hinting and unhinted metrics: advances
        // then scale linearly, so a width measured here is the width drawn
        // at any scale.
        cairo_font_options_set_antialias(font_options_, CAIRO_ANTIALIAS_GRAY);
        cairo_font_options_set_hint_style(font_options_, CAIRO_HINT_STYLE_SLIGHT);
        cairo_font_options_set_hint_metrics(font_options_, CAIRO_HINT_METRICS_OFF);
        // cairo reports a failed allocation through the status of the object, not through a null
        // pointer.
        if (cairo_font_options_status(font_options_) != CAIRO_STATUS_SUCCESS) {
            return false;
        }
    }
    if (measure_context_ == nullptr) {
        PangoFontMap* font_map = pango_cairo_font_map_get_default();  // not owned
        if (font_map == nullptr) {
            return false;
        }
        measure_context_ = pango_font_map_create_context(font_map);
        draw_context_ = pango_font_map_create_context(font_map);
        if (measure_context_ == nullptr || draw_context_ == nullptr) {
            return false;
        }
    }
    // The result is not checked: without a logo the pointer stays null, and a later Init tries
    // again.
    if (logo_ == nullptr) {
        LoadLogo();
    }
    return CreateTextFormats();
}

bool Graphics::CreateTextFormats() {
    // Read once, so that the family and the language tag below agree even if the flag changes
    // during the call.
    const bool english = UiLanguageIsEnglish.load();
    // Latin text inside Chinese texts (host names, numbers) comes from the
    // CJK family's own Latin glyphs; other scripts fall back through fontconfig.
    const char* family = english ? "Noto Sans" : "Noto Sans CJK SC";
    // The new set is built aside and replaces formats_ only when complete.
    std::array<PangoFontDescription*, kTextFormatCount> fresh{};
    for (std::size_t i = 0; i < kTextFormatCount; ++i) {
        PangoFontDescription* description = pango_font_description_new();
        if (description == nullptr) {
            // Keep the formats of the previous language.
            for (PangoFontDescription* made : fresh) {
                if (made != nullptr) {
                    pango_font_description_free(made);
                }
            }
            return false;
        }
        pango_font_description_set_family(description, family);
        pango_font_description_set_style(description, PANGO_STYLE_NORMAL);
        pango_font_description_set_stretch(description, PANGO_STRETCH_NORMAL);
        pango_font_description_set_weight(description, kFormatSpecs[i].weight);
        // An absolute size is in device units, not points, so the context's resolution does not
        // scale it. Pango counts in 1/1024 units: 14 becomes 14336.
        pango_font_description_set_absolute_size(description,
                                                 kFormatSpecs[i].size_dips * PANGO_SCALE);
        fresh[i] = description;
    }
    // The array holds plain pointers, so the old descriptions must be freed before they are
    // overwritten. Pointers from an earlier Format call are invalid from here on.
    ReleaseFormats();
    formats_ = fresh;
    // Set before the loop, because ConfigureContext reads language_.
    language_ = pango_language_from_string(english ? "en-us" : "zh-cn");
    for (PangoContext* context : {measure_context_, draw_context_}) {
        if (context != nullptr) {
            ConfigureContext(context);
        }
    }
    return true;
}

void Graphics::ConfigureContext(PangoContext* context) const {
    pango_cairo_context_set_resolution(context, kDipsPerInch);
    if (font_options_ != nullptr) {
        pango_cairo_context_set_font_options(context, font_options_);
    }
    // Keeps fractional glyph positions. Rounding them would undo the linear advances that the
    // unhinted metrics give.
    pango_context_set_round_glyph_positions(context, FALSE);
    if (language_ != nullptr) {
        pango_context_set_language(context, language_);
    }
}

PangoContext* Graphics::DrawContext(cairo_t* cr) const {
    if (draw_context_ != nullptr) {
        // Takes cr's transformation; the font options set by ConfigureContext
        // override the surface's.
        pango_cairo_update_context(cr, draw_context_);
    }
    return draw_context_;
}

void Graphics::ReleaseFormats() {
    for (PangoFontDescription*& description : formats_) {
        if (description != nullptr) {
            pango_font_description_free(description);
            description = nullptr;
        }
    }
}

void Graphics::LoadLogo() {
    GResource* resource = quillora_get_resource();  // not owned
    if (resource == nullptr) {
        return;
    }
    GBytes* bytes =
        g_resource_lookup_data(resource, kLogoResourcePath, G_RESOURCE_LOOKUP_FLAGS_NONE, nullptr);
    if (bytes == nullptr) {
        return;
    }
    gsize size = 0;
    ByteReader reader;
    reader.data = static_cast<const unsigned char*>(g_bytes_get_data(bytes, &size));
    reader.size = size;
    // The decoder reads everything during this call, so the reader may live on the stack and the
    // bytes can be released right after. On failure cairo returns a surface in an error state,
    // which still has to be destroyed.
    cairo_surface_t* surface = cairo_image_surface_create_from_png_stream(ReadBytes, &reader);
    g_bytes_unref(bytes);
    if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS ||
        cairo_image_surface_get_width(surface) <= 0 ||
        cairo_image_surface_get_height(surface) <= 0) {
        cairo_surface_destroy(surface);
        return;
    }
    logo_ = surface;
}

}  // namespace nimbrel
