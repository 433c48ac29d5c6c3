// Loaded with LD_PRELOAD into xdg-desktop-portal-wlr only, never into Quillora.
//
// xdg-desktop-portal-wlr 0.7.0 (Debian 12) fails every screen-cast Start ("unable to
// receive a valid format from wlr_screencopy") unless the compositor announces a
// DMA-BUF format for the screencopy frame. A compositor drawing with the pixman
// renderer, as a headless one on a machine without a GPU does, offers shared memory
// only, so the portal never gets going there. This library repeats each shared-memory
// buffer announcement as a DMA-BUF one of the same format; the portal then starts,
// offers both kinds to PipeWire, and a consumer that accepts shared memory only (as
// Quillora does) gets ordinary shared-memory frames.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdint.h>
#include <string.h>
#include <wayland-client-core.h>

// The events of zwlr_screencopy_frame_v1 (version 3), in protocol order.
struct screencopy_frame_listener {
    void (*buffer)(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
                   uint32_t height, uint32_t stride);
    void (*flags)(void* data, struct wl_proxy* frame, uint32_t flags);
    void (*ready)(void* data, struct wl_proxy* frame, uint32_t tv_sec_hi, uint32_t tv_sec_lo,
                  uint32_t tv_nsec);
    void (*failed)(void* data, struct wl_proxy* frame);
    void (*damage)(void* data, struct wl_proxy* frame, uint32_t x, uint32_t y, uint32_t width,
                   uint32_t height);
    void (*linux_dmabuf)(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
                         uint32_t height);
    void (*buffer_done)(void* data, struct wl_proxy* frame);
};

// The portal uses one static listener for every frame.
static const struct screencopy_frame_listener* original_listener;
static struct screencopy_frame_listener patched_listener;

// wl_shm formats equal DRM fourcc codes except the first two.
static uint32_t drm_format_of_shm(uint32_t shm_format) {
    if (shm_format == 0) {
        return 0x34325241;  // ARGB8888, 'AR24'
    }
    if (shm_format == 1) {
        return 0x34325258;  // XRGB8888, 'XR24'
    }
    return shm_format;
}

static void buffer_then_dmabuf(void* data, struct wl_proxy* frame, uint32_t format, uint32_t width,
                               uint32_t height, uint32_t stride) {
    original_listener->buffer(data, frame, format, width, height, stride);
    if (original_listener->linux_dmabuf != NULL) {
        original_listener->linux_dmabuf(data, frame, drm_format_of_shm(format), width, height);
    }
}

int wl_proxy_add_listener(struct wl_proxy* proxy, void (**implementation)(void), void* data) {
    static int (*next)(struct wl_proxy*, void (**)(void), void*);
    if (next == NULL) {
        next = (int (*)(struct wl_proxy*, void (**)(void), void*))dlsym(RTLD_NEXT,
                                                                        "wl_proxy_add_listener");
    }
    if (strcmp(wl_proxy_get_class(proxy), "zwlr_screencopy_frame_v1") == 0) {
        original_listener = (const struct screencopy_frame_listener*)implementation;
        patched_listener = *original_listener;
        patched_listener.buffer = buffer_then_dmabuf;
        implementation = (void (**)(void)) & patched_listener;
    }
    return next(proxy, implementation, data);
}
