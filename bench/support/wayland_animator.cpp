/*
 * Forks a child that opens a fullscreen window on the Wayland compositor and redraws it in a loop,
 * either scrolling a pattern or flipping one rectangle between black and white. Setup has a fixed
 * order: bind the globals, commit the surface without a buffer, wait for the first configure, and
 * only then size and map the shared buffers. Each pass of the loop draws into a buffer the
 * compositor does not hold, commits it, and handles events until the next frame is due. The event
 * handlers write into objects on the drawing function's stack, which stay valid because that
 * function never returns.
 */
#include "wayland_animator.h"

#include <poll.h>
#include <sys/mman.h>
#include <unistd.h>
#include <wayland-client.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "screen_animator.h"
#include "xdg-shell-client-protocol.h"

namespace nimbrel::bench {
namespace {

constexpr int kBufferCount = 3;
constexpr int kDefaultWidth = 1920;
constexpr int kDefaultHeight = 1080;

// A pointer stays null when the compositor does not announce that interface; Animate checks all
// three after its first roundtrip.
struct Globals {
    wl_compositor* compositor = nullptr;
    wl_shm* shm = nullptr;
    xdg_wm_base* wm_base = nullptr;
};

struct Window {
    int width = 0;  // from the last toplevel configure
    int height = 0;
    bool configured = false;
};

struct Buffer {
    wl_buffer* buffer = nullptr;
    uint8_t* pixels = nullptr;
    bool busy = false;  // attached and not yet released by the compositor
};

void OnGlobal(void* data, wl_registry* registry, uint32_t name, const char* interface,
              uint32_t /*version*/) {
    auto* globals = static_cast<Globals*>(data);
    if (std::strcmp(interface, wl_compositor_interface.name) == 0) {
        // Version 4 is the first whose surfaces accept wl_surface_damage_buffer, which the drawing
        // loop relies on.
        globals->compositor = static_cast<wl_compositor*>(
            wl_registry_bind(registry, name, &wl_compositor_interface, 4));
    } else if (std::strcmp(interface, wl_shm_interface.name) == 0) {
        globals->shm = static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
    } else if (std::strcmp(interface, xdg_wm_base_interface.name) == 0) {
        globals->wm_base =
            static_cast<xdg_wm_base*>(wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
    }
}
// Nothing to do, but the slot must be filled: libwayland aborts the client when an event arrives
// for a null handler.
void OnGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

void OnPing(void*, xdg_wm_base* wm_base, uint32_t serial) {
    xdg_wm_base_pong(wm_base, serial);
}
const xdg_wm_base_listener kWmBaseListener = {OnPing};

// This event closes a configure sequence, so OnToplevelConfigure has already stored any size by
// the time `configured` turns true. The ack has to precede the first commit that carries a buffer.
void OnSurfaceConfigure(void* data, xdg_surface* surface, uint32_t serial) {
    xdg_surface_ack_configure(surface, serial);
    static_cast<Window*>(data)->configured = true;
}
const xdg_surface_listener kSurfaceListener = {OnSurfaceConfigure};

void OnToplevelConfigure(void* data, xdg_toplevel*, int32_t width, int32_t height, wl_array*) {
    auto* window = static_cast<Window*>(data);
    // Zero means that the client may choose, so it is not stored and the defaults in Animate can
    // apply.
    if (width > 0 && height > 0) {
        window->width = width;
        window->height = height;
    }
}
void OnToplevelClose(void*, xdg_toplevel*) {}
// Bound at version 1: the later events never come.
const xdg_toplevel_listener kToplevelListener = {.configure = OnToplevelConfigure,
                                                 .close = OnToplevelClose,
                                                 .configure_bounds = nullptr,
                                                 .wm_capabilities = nullptr};

// Runs only while events are dispatched, on the thread that also draws, so `busy` needs no lock.
void OnRelease(void* data, wl_buffer*) {
    static_cast<Buffer*>(data)->busy = false;
}
const wl_buffer_listener kBufferListener = {OnRelease};

[[noreturn]] void Fail() {
    // _exit skips the exit handlers and stdio buffers inherited from the parent through fork,
    // which must not run or be flushed twice.
    _exit(2);
}

// Sends what is queued, then handles the compositor's events until `until`.
void DispatchUntil(wl_display* display, std::chrono::steady_clock::time_point until) {
    while (true) {
        // Preparing to read fails while events are still queued, so the queue is emptied first.
        while (wl_display_prepare_read(display) != 0) {
            wl_display_dispatch_pending(display);
        }
        // Without the flush a commit could sit in the client's own buffer while poll waits for an
        // answer to it.
        wl_display_flush(display);
        const auto left = until - std::chrono::steady_clock::now();
        // Rounded up, so that 0.4 ms left waits 1 ms instead of spinning with a zero timeout. A
        // deadline already past gives 0, which still picks up events that are waiting.
        const int timeout_ms = static_cast<int>(
            std::max<int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
        pollfd descriptor{wl_display_get_fd(display), POLLIN, 0};
        if (poll(&descriptor, 1, timeout_ms) > 0) {
            if (wl_display_read_events(display) != 0) {
                Fail();  // the compositor went away
            }
        } else {
            // Every successful prepare must be paired with a read or a cancel.
            wl_display_cancel_read(display);
        }
        // Reading only queues the events; the handlers, OnRelease among them, run here.
        wl_display_dispatch_pending(display);
        if (std::chrono::steady_clock::now() >= until) {
            return;
        }
    }
}

// `stride` is in bytes, the rectangle in pixels of 4 bytes. One byte value fills all channels, so
// only greys can be drawn, such as 0x00 for black and 0xFF for white.
void FillRect(uint8_t* pixels, int stride, int x, int y, int width, int height, uint8_t value) {
    for (int row = y; row < y + height; ++row) {
        std::memset(pixels + static_cast<size_t>(row) * stride + static_cast<size_t>(x) * 4, value,
                    static_cast<size_t>(width) * 4);
    }
}

[[noreturn]] void Animate(WaylandScene scene) {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        Fail();
    }
    Globals globals;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &globals);
    // Once this returns, OnGlobal has run for every global announced at connection.
    wl_display_roundtrip(display);
    if (globals.compositor == nullptr || globals.shm == nullptr || globals.wm_base == nullptr) {
        Fail();
    }
    xdg_wm_base_add_listener(globals.wm_base, &kWmBaseListener, nullptr);

    Window window;
    wl_surface* surface = wl_compositor_create_surface(globals.compositor);
    xdg_surface* shell_surface = xdg_wm_base_get_xdg_surface(globals.wm_base, surface);
    xdg_surface_add_listener(shell_surface, &kSurfaceListener, &window);
    xdg_toplevel* toplevel = xdg_surface_get_toplevel(shell_surface);
    xdg_toplevel_add_listener(toplevel, &kToplevelListener, &window);
    xdg_toplevel_set_fullscreen(toplevel, nullptr);
    // A commit with no buffer asks for the first configure; attaching a buffer before that is a
    // protocol error.
    wl_surface_commit(surface);
    while (!window.configured) {
        if (wl_display_dispatch(display) < 0) {
            Fail();
        }
    }
    // sway leaves the first size to the window (0 x 0) and makes it fullscreen once it
    // shows: the benchmark's screen size then.
    const int width = window.width > 0 ? window.width : kDefaultWidth;
    const int height = window.height > 0 ? window.height : kDefaultHeight;
    const int stride = width * 4;
    // At 1920 x 1080 the stride is 7680 bytes and a buffer 8,294,400; the three lie one after
    // another in a single mapping.
    const size_t buffer_bytes = static_cast<size_t>(stride) * height;

    const int fd = memfd_create("quillora-animator", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(buffer_bytes * kBufferCount)) != 0) {
        Fail();
    }
    void* memory =
        mmap(nullptr, buffer_bytes * kBufferCount, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (memory == MAP_FAILED) {
        Fail();
    }
    wl_shm_pool* pool =
        wl_shm_create_pool(globals.shm, fd, static_cast<int32_t>(buffer_bytes * kBufferCount));
    std::array<Buffer, kBufferCount> buffers;
    for (int i = 0; i < kBufferCount; ++i) {
        buffers[i].pixels = static_cast<uint8_t*>(memory) + buffer_bytes * i;
        buffers[i].buffer =
            wl_shm_pool_create_buffer(pool, static_cast<int32_t>(buffer_bytes * i), width, height,
                                      stride, WL_SHM_FORMAT_XRGB8888);
        wl_buffer_add_listener(buffers[i].buffer, &kBufferListener, &buffers[i]);
        // Zero is black. The clock scene depends on this, since it later paints nothing but the
        // face.
        std::memset(buffers[i].pixels, 0, buffer_bytes);
    }

    // The full-motion pattern, twice as wide as the screen, as the X animator draws it.
    std::vector<uint8_t> pattern;
    if (scene == WaylandScene::kFullMotion) {
        pattern.resize(static_cast<size_t>(2 * width) * 4 * height);
        for (int y = 0; y < height; ++y) {
            for (int x = 0; x < 2 * width; ++x) {
                PatternPixel(x, y, height, &pattern[(static_cast<size_t>(y) * 2 * width + x) * 4]);
            }
        }
    }
    const ClockFace face;
    const auto interval = scene == WaylandScene::kFullMotion ? std::chrono::microseconds(16'667)
                                                             : std::chrono::microseconds(1'000'000);
    int offset = 0;
    bool white = false;
    auto next = std::chrono::steady_clock::now();
    while (true) {
        Buffer* free_buffer = nullptr;
        for (Buffer& buffer : buffers) {
            if (!buffer.busy) {
                free_buffer = &buffer;
                break;
            }
        }
        if (free_buffer != nullptr) {  // else the compositor is behind: this frame is skipped
            if (scene == WaylandScene::kFullMotion) {
                // The offset stays below `width`, so a row copied from it ends inside the
                // double-width pattern: at 1920 the largest offset is 1916, and the copy ends at
                // pixel 3836 of 3840.
                offset = (offset + kScrollPixels) % width;
                for (int y = 0; y < height; ++y) {
                    std::memcpy(free_buffer->pixels + static_cast<size_t>(y) * stride,
                                &pattern[(static_cast<size_t>(y) * 2 * width + offset) * 4],
                                static_cast<size_t>(stride));
                }
                wl_surface_damage_buffer(surface, 0, 0, width, height);
            } else {
                white = !white;
                // The face is painted in full each time, so it does not matter what this buffer
                // showed last.
                FillRect(free_buffer->pixels, stride, face.x, face.y, face.width, face.height,
                         white ? 0xFF : 0x00);
                wl_surface_damage_buffer(surface, face.x, face.y, face.width, face.height);
            }
            wl_surface_attach(surface, free_buffer->buffer, 0, 0);
            wl_surface_commit(surface);
            // From the commit until OnRelease the compositor may read these pixels, so they must
            // not be drawn over.
            free_buffer->busy = true;
        }
        // Counted from the previous deadline, not from now, so a late frame does not shift the
        // ones after it.
        next += interval;
        DispatchUntil(display, next);
    }
}

}  // namespace

// The child connects after the fork, so it shares no Wayland connection with the parent, and it
// never returns into the caller's code. A failed fork returns -1.
pid_t StartWaylandAnimator(WaylandScene scene) {
    const pid_t pid = fork();
    if (pid == 0) {
        Animate(scene);
    }
    return pid;
}

}  // namespace nimbrel::bench
