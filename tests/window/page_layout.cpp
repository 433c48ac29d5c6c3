/*
 * Paints one page into a cairo image in memory and returns its pixels together with the rectangles
 * a test can click. RenderPage fills a fresh App from the given state, attaches a LayoutShell
 * whose actions do nothing, and calls DrawPage. The targets and the address box are read from that
 * same App after the drawing, so they belong to the picture returned with them.
 */
#include "page_layout.h"

#include <cairo.h>

#include "ui/frame.h"
#include "ui/ui_strings.h"
#include "ui/window_shell.h"

namespace nimbrel::window_testing {
namespace {

// Stands in for the window so that the page lays out its address box; the box
// is empty and unfocused, as in a window nobody has typed into.
class LayoutShell final : public WindowShell {
  public:
    void Invalidate() override {}
    std::string AddressText() const override { return {}; }
    void SetAddressText(std::string_view) override {}
    bool AddressBoxFocused() const override { return false; }
    void ApplyAddressBoxLanguage() override {}
    void PickFile(protocol::ContentKind, std::function<void(std::string)>) override {}
    void AskYesNo(std::string, std::function<void()>) override {}
    void OpenScreenView(std::string) override {}
    void RevealFile(const std::filesystem::path&) override {}
    void Post(std::function<void()>) override {}
};

}  // namespace

PageFrame RenderPage(const PageState& state) {
    // The language is a global, not part of app, so it keeps this value after the call.
    UiLanguageIsEnglish = state.english;
    LayoutShell shell;
    App app;
    // app holds a plain pointer to shell, which is declared first and therefore destroyed last.
    app.shell = &shell;
    app.graphics.Init();
    app.page = state.page;
    app.fallback_status.kind = state.kind;
    app.fallback_status.text = state.kind == StatusKind::kCasting ? "Casting to 127.0.0.1" : "";
    app.client_width = state.width;
    app.client_height = state.height;

    PageFrame frame;
    frame.image.width = state.width;
    frame.image.height = state.height;
    cairo_surface_t* surface =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, state.width, state.height);
    cairo_t* cr = cairo_create(surface);
    DrawPage(app, cr);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixels are read directly, so that pending drawing reaches
    // memory.
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // The cast makes the product a size_t; the default page needs 1100 * 760 * 3 = 2508000 bytes.
    frame.image.rgb.reserve(static_cast<std::size_t>(state.width) * state.height * 3);
    for (int y = 0; y < state.height; ++y) {
        // The stride counts bytes and may exceed width * 4, so the row offset is added before the
        // cast to 32-bit pixels.
        const auto* row = reinterpret_cast<const std::uint32_t*>(data + y * stride);
        for (int x = 0; x < state.width; ++x) {
            // RGB24 keeps each pixel in a native 32-bit word with the top byte unused: 0x00F3F6FB
            // yields F3, F6, FB whatever the byte order.
            frame.image.rgb.push_back(static_cast<std::uint8_t>(row[x] >> 16));
            frame.image.rgb.push_back(static_cast<std::uint8_t>(row[x] >> 8));
            frame.image.rgb.push_back(static_cast<std::uint8_t>(row[x]));
        }
    }
    // The surface owns data, so it must live until the copy is done.
    cairo_surface_destroy(surface);
    for (const ClickTarget& target : app.click_targets) {
        frame.targets[target.id] = target.rect;  // the last registered wins
    }
    frame.address_box = app.address_box_rect;
    frame.address_box_visible = app.address_box_visible;
    return frame;
}

}  // namespace nimbrel::window_testing
