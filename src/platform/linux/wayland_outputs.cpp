/*
 * Lists a compositor's outputs over a short-lived connection of its own. The registry callback
 * binds each announced wl_output and adds an entry to the Listing; the output's own events then
 * fill in that entry's name and size. Both happen inside the two round trips of
 * ListWaylandOutputs, which copies the results out before it tears down the proxies and the
 * connection.
 */
#include "platform/linux/wayland_outputs.h"

#include <wayland-client.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>

namespace nimbrel {
namespace {

// Version 4 adds the output's name.
constexpr std::uint32_t kOutputVersion = 4;

// The address of an Output is the user data of its listener, so it must not move while events can
// arrive.
struct Output {
    wl_output* proxy = nullptr;
    DisplayInfo info;
};

// Holding the outputs by pointer keeps their addresses fixed when the vector grows.
struct Listing {
    std::vector<std::unique_ptr<Output>> outputs;
};

// Events of no interest still need a handler, because libwayland calls through the listener's
// entries and cannot skip an empty one.
void OnGeometry(void*, wl_output*, std::int32_t, std::int32_t, std::int32_t, std::int32_t,
                std::int32_t, const char*, const char*, std::int32_t) {}

void OnMode(void* data, wl_output*, std::uint32_t flags, std::int32_t width, std::int32_t height,
            std::int32_t) {
    // An output may announce several modes; only the one flagged as current sets the size.
    if ((flags & WL_OUTPUT_MODE_CURRENT) != 0) {
        auto* output = static_cast<Output*>(data);
        output->info.width = width;
        output->info.height = height;
    }
}

void OnDone(void*, wl_output*) {}
void OnScale(void*, wl_output*, std::int32_t) {}

// Replaces the "Display N" name given at binding. The string belongs to the event, so it is
// copied.
void OnName(void* data, wl_output*, const char* name) {
    static_cast<Output*>(data)->info.device_name = name;
}

void OnDescription(void*, wl_output*, const char*) {}

const wl_output_listener kOutputListener = {OnGeometry, OnMode, OnDone,
                                            OnScale,    OnName, OnDescription};

void OnGlobal(void* data, wl_registry* registry, std::uint32_t name, const char* interface,
              std::uint32_t version) {
    if (std::strcmp(interface, wl_output_interface.name) != 0) {
        return;
    }
    auto* listing = static_cast<Listing*>(data);
    auto output = std::make_unique<Output>();
    output->info.index = static_cast<std::int32_t>(listing->outputs.size());
    output->info.device_name = "Display " + std::to_string(listing->outputs.size() + 1);
    // Binding above the version the compositor offers is a protocol error, and above 4 there could
    // be events without a handler: an offer of 3 binds 3, an offer of 5 binds 4.
    output->proxy = static_cast<wl_output*>(
        wl_registry_bind(registry, name, &wl_output_interface, std::min(version, kOutputVersion)));
    wl_output_add_listener(output->proxy, &kOutputListener, output.get());
    listing->outputs.push_back(std::move(output));
}

void OnGlobalRemove(void*, wl_registry*, std::uint32_t) {}

const wl_registry_listener kRegistryListener = {OnGlobal, OnGlobalRemove};

}  // namespace

std::vector<DisplayInfo> ListWaylandOutputs() {
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        throw std::runtime_error("wl_display_connect failed");
    }
    Listing listing;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &kRegistryListener, &listing);
    // The first round trip announces the globals, the second the outputs' details.
    const bool ok = wl_display_roundtrip(display) >= 0 && wl_display_roundtrip(display) >= 0;
    std::vector<DisplayInfo> displays;
    for (const std::unique_ptr<Output>& output : listing.outputs) {
        displays.push_back(output->info);
        // The release request exists only from a certain version on; for older outputs just the
        // local proxy is destroyed.
        if (wl_output_get_version(output->proxy) >= WL_OUTPUT_RELEASE_SINCE_VERSION) {
            wl_output_release(output->proxy);
        } else {
            wl_output_destroy(output->proxy);
        }
    }
    wl_registry_destroy(registry);
    wl_display_disconnect(display);
    // Thrown only now, so that a failed round trip still frees the proxies and the connection.
    if (!ok) {
        throw std::runtime_error("wl_display_roundtrip failed");
    }
    return displays;
}

}  // namespace nimbrel
