// quillora: the desktop program. "--render-ui FOLDER [--scale N]" draws the
// pages into PNG files without a display; any other command line opens the
// window. "--verbose" anywhere adds the developers' diagnostics on standard
// error.
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "base/log.h"
#include "ui/desktop_app.h"
#include "ui/render_ui.h"

namespace {

constexpr float kMaxRenderScale = 4.0f;

// The value after "--scale", or 1 when there is none or it is not a number in 1..4.
float RenderScale(int argc, char** argv) {
    if (argc < 5 || std::string_view(argv[3]) != "--scale") {
        return 1.0f;
    }
    char* end = nullptr;
    const float scale = std::strtof(argv[4], &end);
    if (end == argv[4] || *end != '\0' || !(scale >= 1.0f && scale <= kMaxRenderScale)) {
        std::fprintf(stderr, "quillora: --scale takes a number from 1 to 4; drawing at 1\n");
        return 1.0f;
    }
    return scale;
}

}  // namespace

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        if (std::string_view(argv[i]) == "--verbose") {
            nimbrel::SetVerboseLog(true);
        }
    }
    if (argc >= 3 && std::string_view(argv[1]) == "--render-ui") {
        return nimbrel::RenderUi(argv[2], RenderScale(argc, argv));
    }
    return nimbrel::RunDesktopApp(argc > 0 ? argv[0] : "quillora");
}
