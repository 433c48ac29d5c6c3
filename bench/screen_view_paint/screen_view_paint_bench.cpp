// How long the Control Receiver window takes to show a new 1920 x 1080 BGRA
// picture, scaled to fit its 1100 x 648 picture area, with the two ways GTK 4
// offers: a Cairo image surface painted by a GtkDrawingArea, or a
// GdkMemoryTexture shown by a GtkPicture.
//
// Each frame starts in the frame clock's update phase, where a new picture
// arrives (as from the decoder), and ends after the paint phase, once the
// renderer has drawn and presented the window. The frame clock paces frames
// at the display's refresh rate, so the figure is the work per frame, not a
// frame rate.
//
//   xvfb-run -s "-screen 0 1280x800x24" screen_view_paint_bench cairo|texture [frames]
//
// GSK_RENDERER=cairo or GSK_RENDERER=gl chooses GTK's renderer.
#include <cairo.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <string>
#include <vector>

namespace {

constexpr int kPictureWidth = 1920;
constexpr int kPictureHeight = 1080;
constexpr int kAreaWidth = 1100;
constexpr int kAreaHeight = 648;
constexpr int kWarmUpFrames = 20;

struct Bench {
    bool texture = false;
    int frames_wanted = 300;
    std::vector<std::uint8_t> pictures[2];
    int next_picture = 0;
    const std::uint8_t* waiting = nullptr;  // the picture the next draw copies
    cairo_surface_t* surface = nullptr;
    GtkWidget* window = nullptr;
    GtkWidget* view = nullptr;
    gint64 update_us = 0;
    int frames_seen = 0;
    std::vector<double> frame_ms;
    GMainLoop* loop = nullptr;
};

// A picture with detail everywhere (so that scaling has work to do),
// different for each `seed`.
std::vector<std::uint8_t> MakePicture(int seed) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kPictureWidth) * kPictureHeight * 4);
    for (int y = 0; y < kPictureHeight; ++y) {
        for (int x = 0; x < kPictureWidth; ++x) {
            std::uint8_t* p = &pixels[(static_cast<std::size_t>(y) * kPictureWidth + x) * 4];
            p[0] = static_cast<std::uint8_t>(x + seed * 64);
            p[1] = static_cast<std::uint8_t>(y + seed * 32);
            p[2] = static_cast<std::uint8_t>((x ^ y) + seed);
            p[3] = 255;
        }
    }
    return pixels;
}

// The window's way: copy into an RGB24 surface, paint it scaled, bilinear.
void DrawWithCairo(GtkDrawingArea*, cairo_t* cr, int width, int height, gpointer data) {
    Bench& bench = *static_cast<Bench*>(data);
    if (bench.waiting != nullptr) {
        cairo_surface_flush(bench.surface);
        unsigned char* target = cairo_image_surface_get_data(bench.surface);
        const int stride = cairo_image_surface_get_stride(bench.surface);
        for (int row = 0; row < kPictureHeight; ++row) {
            std::memcpy(target + static_cast<std::size_t>(row) * stride,
                        bench.waiting + static_cast<std::size_t>(row) * kPictureWidth * 4,
                        static_cast<std::size_t>(kPictureWidth) * 4);
        }
        cairo_surface_mark_dirty(bench.surface);
        bench.waiting = nullptr;
    }
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_paint(cr);
    const double scale = std::min(static_cast<double>(width) / kPictureWidth,
                                  static_cast<double>(height) / kPictureHeight);
    cairo_translate(cr, (width - kPictureWidth * scale) / 2, (height - kPictureHeight * scale) / 2);
    cairo_scale(cr, scale, scale);
    cairo_set_source_surface(cr, bench.surface, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_paint(cr);
}

void OnUpdate(GdkFrameClock*, gpointer data) {
    Bench& bench = *static_cast<Bench*>(data);
    bench.update_us = g_get_monotonic_time();
    const std::vector<std::uint8_t>& picture = bench.pictures[bench.next_picture];
    bench.next_picture ^= 1;
    if (bench.texture) {
        GBytes* bytes = g_bytes_new(picture.data(), picture.size());
        GdkTexture* texture =
            gdk_memory_texture_new(kPictureWidth, kPictureHeight, GDK_MEMORY_B8G8R8A8, bytes,
                                   static_cast<gsize>(kPictureWidth) * 4);
        g_bytes_unref(bytes);
        gtk_picture_set_paintable(GTK_PICTURE(bench.view), GDK_PAINTABLE(texture));
        g_object_unref(texture);
    } else {
        bench.waiting = picture.data();
        gtk_widget_queue_draw(bench.view);
    }
}

void OnAfterPaint(GdkFrameClock*, gpointer data) {
    Bench& bench = *static_cast<Bench*>(data);
    if (bench.update_us == 0) {
        return;
    }
    const double ms = static_cast<double>(g_get_monotonic_time() - bench.update_us) / 1000.0;
    bench.update_us = 0;
    if (++bench.frames_seen > kWarmUpFrames) {
        bench.frame_ms.push_back(ms);
    }
    if (static_cast<int>(bench.frame_ms.size()) >= bench.frames_wanted) {
        g_main_loop_quit(bench.loop);
    }
}

void OnMapped(GtkWidget* window, gpointer data) {
    GdkFrameClock* clock = gtk_widget_get_frame_clock(window);
    g_signal_connect(clock, "update", G_CALLBACK(OnUpdate), data);
    g_signal_connect(clock, "after-paint", G_CALLBACK(OnAfterPaint), data);
    gdk_frame_clock_begin_updating(clock);
}

double Percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values[static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || (std::strcmp(argv[1], "cairo") != 0 && std::strcmp(argv[1], "texture") != 0)) {
        std::fprintf(stderr, "usage: %s cairo|texture [frames]\n", argv[0]);
        return 2;
    }
    gtk_init();
    Bench bench;
    bench.texture = std::strcmp(argv[1], "texture") == 0;
    if (argc > 2) {
        bench.frames_wanted = std::max(1, std::atoi(argv[2]));
    }
    bench.pictures[0] = MakePicture(0);
    bench.pictures[1] = MakePicture(1);
    bench.loop = g_main_loop_new(nullptr, FALSE);

    bench.window = gtk_window_new();
    gtk_window_set_default_size(GTK_WINDOW(bench.window), kAreaWidth, kAreaHeight);
    if (bench.texture) {
        bench.view = gtk_picture_new();
        gtk_picture_set_can_shrink(GTK_PICTURE(bench.view), TRUE);
        gtk_picture_set_content_fit(GTK_PICTURE(bench.view), GTK_CONTENT_FIT_CONTAIN);
    } else {
        bench.surface =
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, kPictureWidth, kPictureHeight);
        bench.view = gtk_drawing_area_new();
        gtk_drawing_area_set_draw_func(GTK_DRAWING_AREA(bench.view), DrawWithCairo, &bench,
                                       nullptr);
    }
    gtk_window_set_child(GTK_WINDOW(bench.window), bench.view);
    g_signal_connect(bench.window, "map", G_CALLBACK(OnMapped), &bench);
    gtk_window_present(GTK_WINDOW(bench.window));
    g_main_loop_run(bench.loop);

    GskRenderer* renderer = gtk_native_get_renderer(GTK_NATIVE(bench.window));
    const double mean = std::accumulate(bench.frame_ms.begin(), bench.frame_ms.end(), 0.0) /
                        static_cast<double>(bench.frame_ms.size());
    std::printf(
        "%s on %s, %dx%d picture into %dx%d, %zu frames: mean %.2f ms, median %.2f ms, "
        "90th percentile %.2f ms\n",
        argv[1], G_OBJECT_TYPE_NAME(renderer), kPictureWidth, kPictureHeight,
        gtk_widget_get_width(bench.view), gtk_widget_get_height(bench.view), bench.frame_ms.size(),
        mean, Percentile(bench.frame_ms, 0.5), Percentile(bench.frame_ms, 0.9));
    gtk_window_destroy(GTK_WINDOW(bench.window));
    if (bench.surface != nullptr) {
        cairo_surface_destroy(bench.surface);
    }
    g_main_loop_unref(bench.loop);
    return 0;
}
